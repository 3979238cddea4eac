// What a hidraw device is, from what the kernel publishes of it in sysfs.
//
// A hidraw node ("/dev/hidraw3") names whichever device was plugged in last under its number, so
// whatever is kept about a device, or done to it, goes by its identity: its ids, its serial
// number, its USB interface and where it is plugged. The identity stays the same when the device
// is plugged again into the same socket, and two devices present at once never share it, not even
// two boards of one kind that share a serial number. The system root is "/" unless
// `VANTOREL_SYSFS_ROOT` names a fixture folder (with sys/class/hidraw).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::hidraw {

struct Identity {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string serial_number;           // HID_UNIQ; empty when the device has none
  std::int32_t interface_number = -1;  // of its USB interface; -1 for a device that is no USB interface
  std::string physical_path;           // HID_PHYS: the socket ("usb-0000:00:14.0-2/input0")

  bool operator==(const Identity&) const = default;
};

// The identity of the device at a hidraw node; none when the node is no hidraw node or names no
// device present now.
std::optional<Identity> identity(std::string_view node);

// The hidraw nodes present, in their number's order.
std::vector<std::string> nodes();

// The identity as one text, in the form of a Windows device instance path:
// "HID\VID_1D50&PID_6002&IF_-1\usb-0000:00:14.0-2/input0\SERIAL".
std::string instance_path(const Identity& identity);
// Whether a text has the form of `instance_path`'s (any letter case).
bool is_instance_path(std::string_view text);
// Whether a text is a hidraw node's path ("/dev/hidraw3").
bool is_node(std::string_view text);

}  // namespace platform::hidraw
