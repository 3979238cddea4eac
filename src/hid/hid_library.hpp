// The HID library (hidapi) behind one small interface: initialisation once per process, the
// enumeration copied into owned records, and an owned device handle. Failures become the texts
// that the device commands quote after their own prefixes.
#pragma once

#include "hid/device_info.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct hid_device_;

namespace vantorel::hid_library {

// Initialises the library the first time it succeeds; later calls do nothing. The failure
// reads "Failed to initialize hidapi".
std::expected<void, std::string> init();

// Every HID device, in the library's order. No list (no device, or a failed enumeration) gives
// an empty vector.
std::vector<DeviceRecord> enumerate();

// Why a read gave no report. Callers branch on the kind; the text is for the log and the page.
struct ReadError {
  enum class Kind {
    not_connected,  // no device is open
    timed_out,      // the library reported its time-out as an error rather than as no data
    failed,         // anything else: the device is gone or broken
  };
  Kind kind;
  std::string text;
};

// One open device; dropping it closes it.
class Device {
 public:
  // Fails with "hidapi error: " and the library's message.
  static std::expected<Device, std::string> open(const std::string& path);

  // Fails with "Can not set blocking mode to 'blocking'".
  std::expected<void, std::string> set_blocking();

  // The number of bytes stored (0 when no report came within `timeout_ms`), never more than the
  // buffer holds; or the error with the library's text.
  std::expected<std::size_t, ReadError> read_timeout(std::span<std::uint8_t> buffer, int timeout_ms);

 private:
  struct Close {
    void operator()(hid_device_* handle) const;
  };
  explicit Device(hid_device_* handle) : handle_(handle) {}
  std::unique_ptr<hid_device_, Close> handle_;
};

}  // namespace vantorel::hid_library
