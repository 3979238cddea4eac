// The HID device manager: the one object through which the program reaches HID devices. It
// holds the library's device list from the last enumeration, the one open device and its
// record, the calibration that the polling task learns, and the state of button detection.
//
// It lives behind one shell::Mutex (managed state); every member runs with that lock held by
// its caller and takes no other lock. What waits under it: the enumeration and the open (the
// library's and sysfs's reads, the device's open) and the manager's log lines, written to
// standard output as they are made; never a read of a device.
#pragma once

#include "hid/button_detection.hpp"
#include "hid/device_info.hpp"
#include "hid/hid_library.hpp"
#include "hid/report_diagnostics.hpp"
#include "mapping/report_analysis.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantorel {

// What the analysis of one report gives the polling pass.
struct ReportAnalysis {
  std::optional<ByteAnalysis> primary_axis;
  AnalysisList analysis;              // largest range first
  std::uint8_t normalized_value = 0;  // 0..100
};

// Whether a report is the input report of a device whose input reports carry `input_id` (every
// report is, for a device that numbers none).
inline bool is_input_report(std::optional<std::uint8_t> input_id, std::span<const std::uint8_t> report) {
  return !input_id || (!report.empty() && report[0] == *input_id);
}

// The open device's handle, shared by the manager and a read in progress: a polling task waits for
// a report without the manager's lock, so that no command waits behind that wait. A device that
// the manager replaces or closes is closed once the read that holds it returns.
class OpenDevice {
 public:
  explicit OpenDevice(hid_library::Device device) : device_(std::move(device)) {}
  // One read at a time: the library keeps the handle's last error text in it.
  std::expected<std::size_t, hid_library::ReadError> read_timeout(std::span<std::uint8_t> buffer, int timeout_ms) {
    std::lock_guard lock(read_mutex_);
    return device_.read_timeout(buffer, timeout_ms);
  }
  std::expected<std::size_t, hid_library::ReadError> read_queued(std::span<std::uint8_t> buffer) {
    std::lock_guard lock(read_mutex_);
    return device_.read_queued(buffer);
  }

 private:
  std::mutex read_mutex_;  // guards device_'s reads
  hid_library::Device device_;
};

// A read takes this much of a device whose descriptor says nothing longer (or cannot be read), and
// at most the most the kernel passes on for one report.
inline constexpr std::size_t kDefaultReportSize = 64;
inline constexpr std::size_t kMaxReportSize = 16384;

class HidManager {
 public:
  // Initialises the HID library (once per process) and lists the devices present.
  // Fails with "Failed to initialize HID API: " and the library's text.
  static std::expected<HidManager, std::string> create();

  HidManager(HidManager&&) noexcept = default;
  HidManager& operator=(HidManager&&) noexcept = default;

  // "scan_devices": enumerates afresh, logs every device and gives the game devices.
  std::vector<DeviceInfo> list_devices();

  // "connect_device": opens the listed device whose path equals `path` exactly, replacing any
  // open device, and resets the calibration. On failure nothing changes. The device's input
  // report id is read from its report descriptor (report_descriptor.hpp).
  std::expected<DeviceInfo, std::string> open(const std::string& path);

  // Closes the open device (if any) and resets the calibration.
  void hid_disconnect();
  void hid_reset_calibration();

  bool has_device() const { return device_ != nullptr; }
  // The open device, for a read without the manager's lock; null when none is open.
  std::shared_ptr<OpenDevice> reader() const { return device_; }
  // Raised by every open and close: a read that began under another value read a device that is
  // no longer the open one.
  std::uint64_t connection() const { return connection_; }
  // The id the open device's input reports carry in their first byte; none when the device
  // numbers no report (or its descriptor could not be read: then every report counts as input).
  std::optional<std::uint8_t> input_report_id() const { return input_report_id_; }
  // Whether a report read from the open device is its input report, which alone reaches the
  // analysis, the mappings and button detection.
  bool is_input_report(std::span<const std::uint8_t> report) const {
    return vantorel::is_input_report(input_report_id_, report);
  }
  const std::optional<DeviceInfo>& connected_device() const { return connected_device_; }
  // How many bytes a read of the open device takes: its longest input report with its id, as its
  // descriptor declares it, and never fewer than 64 bytes, so that a descriptor that understates
  // its reports costs nothing.
  std::size_t report_size() const { return report_size_; }

  // Learns from one report and gives its analysis; `now` is the time it was read.
  ReportAnalysis analyse(std::span<const std::uint8_t> report,
                         std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // The same into `out`, replacing what it held: a pass analyses every report it read into one
  // message, and the analysis is an entry per report byte.
  void analyse(std::span<const std::uint8_t> report, ReportAnalysis& out, std::chrono::steady_clock::time_point now);
  // Learns from a report whose analysis nobody sees: one before the newest of a pass.
  void learn(std::span<const std::uint8_t> report, std::chrono::steady_clock::time_point now);

  void start_button_detect() { detection_.start(); }
  std::vector<DetectedButton> stop_button_detect() { return detection_.stop(); }
  void button_detect_scan(std::span<const std::uint8_t> report) { detection_.scan(report); }
  void button_detect_scan(std::span<const std::span<const std::uint8_t>> reports) { detection_.scan(reports); }

  const Calibration& calibration() const { return calibration_; }

 private:
  HidManager() = default;
  // Observes the 16-bit axis of a report that has one: its percentage of the range seen.
  std::optional<std::uint8_t> observe_axis16(std::span<const std::uint8_t> report);

  std::vector<DeviceRecord> hid_context_;
  std::shared_ptr<OpenDevice> device_;
  std::optional<DeviceInfo> connected_device_;  // set and cleared together with device_
  std::uint64_t connection_ = 0;
  std::optional<std::uint8_t> input_report_id_;   // of device_
  std::size_t report_size_ = kDefaultReportSize;  // of device_
  Calibration calibration_;
  ButtonDetection detection_;
  ReportDiagnostics diagnostics_;
};

}  // namespace vantorel
