// A HID device as listed and connected, and which devices count as game devices.
#pragma once

#include "platform/hidraw.hpp"
#include "shell/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vantorel {

struct DeviceInfo {
  std::string path;  // the record's path bytes as UTF-8, invalid sequences replaced
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  std::int32_t interface_number = 0;
  // Where it is plugged, as the kernel names the socket (its physical path, HID_PHYS:
  // "usb-0000:00:14.0-2/input0"); none where the kernel says nothing of it. Of two devices alike
  // in everything else, this tells which is which; the node in `path` follows plug order.
  std::optional<std::string> port;

  bool operator==(const DeviceInfo&) const = default;
};

// One record of the HID library's enumeration, copied out so that it owns its texts.
struct DeviceRecord {
  std::string path_bytes;  // exactly as the library gave it: what the device is opened by
  DeviceInfo info;
  // What the kernel said of the device at the path when it was listed; none where it says nothing.
  std::optional<platform::hidraw::Identity> identity;
};

// The record as the page receives it (its form below).
shell::json to_json(const DeviceInfo& device);

// True for a game device: excluded names first, then the usage, the vendor or a keyword.
bool hid_classify_device(const DeviceInfo& device);

// "  VID:046D PID:C262 Usage:0001:0004 IF:0 - G920 Racing Wheel"
std::string device_log_line(const DeviceInfo& device);

}  // namespace vantorel

template <>
struct shell::JsonRecord<vantorel::DeviceInfo> {
  using R = vantorel::DeviceInfo;
  static constexpr std::string_view name = "DeviceInfo";
  static constexpr void fields(auto& f) {
    f.field("path", &R::path);
    f.field("vendorId", &R::vendor_id);
    f.field("productId", &R::product_id);
    f.field("serialNumber", &R::serial_number);
    f.field("manufacturer", &R::manufacturer);
    f.field("product", &R::product);
    f.field("usagePage", &R::usage_page);
    f.field("usage", &R::usage);
    f.field("interfaceNumber", &R::interface_number);
    f.field_when_set("port", &R::port);
  }
};
