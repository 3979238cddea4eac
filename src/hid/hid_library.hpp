// The HID library (hidapi) behind one small interface: initialisation once per process, the
// enumeration copied into owned records, and an owned device handle. Failures become the texts
// that the device commands quote after their own prefixes.
#pragma once

#include "hid/device_info.hpp"

#include "platform/hidraw_reader.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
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

// Why a read failed. Callers branch on the kind; the text is for the log and the page. A read
// that waited its whole time-out is no failure: it stored 0 bytes. (The library's texts are no
// guide to that: its failure for a removed device begins "hid_read_timeout: ".)
struct ReadError {
  enum class Kind {
    not_connected,  // no device is open
    disconnected,   // the device was removed: no later read of this handle can succeed
    failed,         // anything else
  };
  Kind kind;
  std::string text;
};

// The device's HID report descriptor, as the kernel publishes it beside its hidraw node
// (sys/class/hidraw/<node>/device/report_descriptor under platform::paths::system_root();
// hidapi 0.13 has no call for it). None when there is no such file or it cannot be read.
std::optional<std::vector<std::uint8_t>> report_descriptor(const std::string& path);

// A read through the device's node with a time-out ends at the node's next tick, this often,
// whatever its time-out (see platform/hidraw_reader.hpp).
inline constexpr std::chrono::milliseconds kNodeReadTick{16};

// One open device; dropping it closes it. Its reports are read through a descriptor of the
// device's hidraw node of its own (platform/hidraw_reader.hpp) wherever that node is the device
// the library opened: the library's timed read polls before every read, so a reader that fell
// behind would pay a poll for each report waiting. Elsewhere (a library that serves no hidraw
// node) they are read through the library.
class Device {
 public:
  // Fails with "hidapi error: " and the library's message.
  static std::expected<Device, std::string> open(const std::string& path);

  // The library's record of the device this handle reads (not of whatever took its path since);
  // none when the library cannot tell. The path is the library's.
  std::optional<DeviceInfo> info() const;

  // Fails with "Can not set blocking mode to 'blocking'".
  std::expected<void, std::string> set_blocking();

  // The number of bytes stored (0 when no report came within `timeout_ms`, or by the node's next
  // tick), never more than the buffer holds; or the error with the library's text.
  std::expected<std::size_t, ReadError> read_timeout(std::span<std::uint8_t> buffer, int timeout_ms);
  // Takes a report the kernel has already queued, without waiting: the bytes stored, or 0 when
  // none waits.
  std::expected<std::size_t, ReadError> read_queued(std::span<std::uint8_t> buffer);

 private:
  struct Close {
    void operator()(hid_device_* handle) const;
  };
  explicit Device(hid_device_* handle) : handle_(handle) {}
  std::unique_ptr<hid_device_, Close> handle_;
  std::optional<platform::hidraw::ReportReader> node_;  // none: read through the library
};

}  // namespace vantorel::hid_library
