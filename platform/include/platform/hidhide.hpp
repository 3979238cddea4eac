// The HidHide control device "\\.\HidHide", answered on Linux.
//
// The device keeps what the driver would: the whitelist and the blacklist, each as the
// multi-string buffer last written (UTF-16LE texts each ended by a NUL, the list by one more
// NUL), and the one-byte active flag. They live in the file "state" of the folder
// `<platform root>/hidhide`; the device exists while that folder does, or while the input-device
// access rule that our HidHide installer writes is in the udev rules folder (then the folder is
// made on first open). The calls answer as CreateFileW and DeviceIoControl would, with Win32
// error codes.
//
// On Linux hiding is what the kernel allows: while the flag is on, the event nodes of every
// blacklisted hidraw device are grabbed (EVIOCGRAB) by this process, so evdev and joystick
// readers see nothing of them; hidraw readers still do, and the whitelist cannot exempt other
// programs (the grab holder, this program, is the only one that still sees the device). The
// grabs follow the devices as their nodes come and go, between the calls as well: a listed device
// plugged in (or back after a reset) is grabbed as soon as its nodes are there, and the grab of a
// device removed is let go.
//
// A blacklist entry names a device by its identity (platform/hidraw.hpp), in the form of a device
// instance path: the hidraw node the HID library names a device by goes to whichever device is
// plugged in next. An entry applies to the device it names, at whatever node it is now, and to no
// other; an entry that is a node's path (as earlier versions kept them) names no device that can
// be told, and applies to none.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::hidhide {

inline constexpr std::string_view kDeviceName = "\\\\.\\HidHide";

inline constexpr std::uint32_t kGetWhitelist = 0x80016000;
inline constexpr std::uint32_t kSetWhitelist = 0x80016004;
inline constexpr std::uint32_t kGetBlacklist = 0x80016008;
inline constexpr std::uint32_t kSetBlacklist = 0x8001600C;
inline constexpr std::uint32_t kGetActive = 0x80016010;
inline constexpr std::uint32_t kSetActive = 0x80016014;

// Win32 error codes that the device answers with.
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;

// The outcome of one DeviceIoControl: its returned byte count, and the thread's last error when
// the call failed (0 on success).
struct IoResult {
  bool ok = false;
  std::uint32_t bytes_returned = 0;
  std::uint32_t last_error = 0;
};

// One open handle of the control device (CreateFileW with read and write access and sharing).
class Device {
 public:
  // The Win32 last error on failure: kErrorFileNotFound when the device does not exist,
  // kErrorAccessDenied when its state cannot be read and written.
  static std::expected<Device, std::uint32_t> open(std::string_view name = kDeviceName);

  // DeviceIoControl, synchronously. A read with an output buffer too small for the list fails
  // with kErrorInsufficientBuffer and reports the size the list needs.
  IoResult control(std::uint32_t code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output) const;

 private:
  explicit Device(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

// `<platform root>/hidhide`.
std::filesystem::path state_folder();
// The udev rules folder: `VANTOREL_UDEV_RULES_DIR`, else /etc/udev/rules.d.
std::filesystem::path udev_rules_folder();
// The file name of the access rule that our HidHide installer writes.
inline constexpr std::string_view kAccessRuleName = "61-vantorel-hidhide.rules";

// The texts of a multi-string buffer as the device stores it (for the grab; the client decodes
// its own reads).
std::vector<std::string> decode_multi_string(std::span<const std::uint8_t> buffer);

// The input event nodes ("/dev/input/eventN") of the device at a hidraw node ("/dev/hidraw3").
// The system root is "/" unless `VANTOREL_SYSFS_ROOT` names a fixture folder (with
// sys/class/hidraw and dev/input).
std::vector<std::filesystem::path> input_nodes_of(std::string_view hidraw_node);

// The blacklist entry of the device at a hidraw node ("/dev/hidraw3"), its identity; none when the
// path is no hidraw node or names no device present now.
std::optional<std::string> instance_path_of(std::string_view hid_path);

// Of a blacklist's entries, those that name no device present now: a node's path (as earlier
// versions kept them) and the identity of a device not plugged in. Entries of other forms are
// never taken for gone.
std::vector<std::string> absent_entries(const std::vector<std::string>& blacklist);

// The system's text for a Win32 error code (FormatMessageW from the system table), without
// trailing white space; empty when there is none.
std::string win32_message(std::uint32_t code);

}  // namespace platform::hidhide
