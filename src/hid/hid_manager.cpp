#include "hid/hid_manager.hpp"

#include "hid/device_text.hpp"
#include "hid/hid_log.hpp"
#include "hid/report_descriptor.hpp"

#include <algorithm>

namespace vantorel {
namespace {

constexpr std::uint64_t kAxis16LogEvery = 120;
constexpr std::uint64_t kAxis16LogFirst = 5;

// Whether the device opened at a listed record's path is the one listed: by the library's record
// of the open handle, and by what the kernel says of the node now (while the handle is open the
// node's number cannot go to another device).
bool is_listed_device(const DeviceRecord& listed, const std::optional<DeviceInfo>& opened) {
  if (opened) {
    const DeviceInfo& l = listed.info;
    if (opened->vendor_id != l.vendor_id || opened->product_id != l.product_id ||
        opened->serial_number != l.serial_number || opened->interface_number != l.interface_number)
      return false;
  }
  return platform::hidraw::identity(listed.path_bytes) == listed.identity;
}

}  // namespace

std::expected<HidManager, std::string> HidManager::create() {
  if (auto ok = hid_library::init(); !ok) return std::unexpected("Failed to initialize HID API: " + ok.error());
  HidManager manager;
  manager.hid_context_ = hid_library::enumerate();
  return manager;
}

std::vector<DeviceInfo> HidManager::list_devices() {
  hid_context_.clear();
  hid_context_ = hid_library::enumerate();
  kHidLog.info("=== All HID devices ===");
  for (const auto& record : hid_context_) kHidLog.info("{}", device_log_line(record.info));
  kHidLog.info("=== End device list ===");
  std::vector<DeviceInfo> games;
  for (const auto& record : hid_context_)
    if (hid_classify_device(record.info)) games.push_back(record.info);
  return games;
}

std::expected<DeviceInfo, std::string> HidManager::open(const std::string& path) {
  const auto it = std::find_if(hid_context_.begin(), hid_context_.end(),
                               [&](const DeviceRecord& r) { return r.info.path == path; });
  if (it == hid_context_.end()) return std::unexpected(std::string("Device not found"));
  DeviceInfo info = it->info;
  // Opened by the record's own bytes: they equal the argument for every valid UTF-8 path, and
  // for any other the argument (with its replacement characters) names no such file.
  auto device = hid_library::Device::open(it->path_bytes);
  if (!device) return std::unexpected("Failed to open device: " + device.error());
  if (auto blocking = device->set_blocking(); !blocking)
    return std::unexpected("Failed to set blocking mode: " + blocking.error());
  // The node may have gone to another device since the scan listed it: the reply and everything
  // done to the device after (its mapping, hiding) must be for the device really opened.
  const auto opened = device->info();
  if (!is_listed_device(*it, opened))
    return std::unexpected("Device changed: " + path + " is no longer the device listed; scan again");
  if (opened) {
    info = *opened;
    info.path = it->info.path;
  }
  kHidLog.info("Connected to HID device: {}", shell::log::debug_option(info.product));
  // The old handle closes here, after the new one is open (or once a read in progress returns).
  device_ = std::make_shared<OpenDevice>(std::move(*device));
  // Button detection compares with the device's last report: another device's means nothing.
  if (connected_device_ != info) detection_.forget_device();
  connected_device_ = info;
  ++connection_;
  const auto descriptor = hid_library::report_descriptor(it->path_bytes);
  input_report_id_ = descriptor ? vantorel::input_report_id(*descriptor) : std::nullopt;
  const auto declared = descriptor ? largest_input_report(*descriptor) : std::nullopt;
  report_size_ = std::clamp(declared.value_or(0), kDefaultReportSize, kMaxReportSize);
  if (input_report_id_) kHidLog.info("Input reports of this device carry report id {}", *input_report_id_);
  hid_reset_calibration();
  return info;
}

void HidManager::hid_disconnect() {
  device_.reset();
  detection_.forget_device();
  connected_device_.reset();
  ++connection_;
  input_report_id_.reset();
  report_size_ = kDefaultReportSize;
  hid_reset_calibration();
  kHidLog.info("Disconnected from HID device");
}

void HidManager::hid_reset_calibration() {
  calibration_.primary_axis.reset();
  calibration_.byte_ranges.clear();
  const auto was = calibration_.axis16.reset();
  kHidLog.info("16-bit calibration RESET: was min={}, max={} -> now min=65535, max=0", was.min, was.max);
  kHidLog.info("Calibration reset (8-bit and 16-bit)");
}

ReportAnalysis HidManager::analyse(std::span<const std::uint8_t> report, std::chrono::steady_clock::time_point now) {
  ReportAnalysis out;
  analyse(report, out, now);
  return out;
}

void HidManager::analyse(std::span<const std::uint8_t> report, ReportAnalysis& out,
                         std::chrono::steady_clock::time_point now) {
  diagnostics_.note(report, now);
  out.primary_axis = rank_bytes(calibration_, report, out.analysis);
  const auto axis16 = observe_axis16(report);
  out.normalized_value = axis16 ? *axis16 : normalize8(out.primary_axis, report);
}

void HidManager::learn(std::span<const std::uint8_t> report, std::chrono::steady_clock::time_point now) {
  diagnostics_.note(report, now);
  learn_bytes(calibration_, report);
  observe_axis16(report);
}

std::optional<std::uint8_t> HidManager::observe_axis16(std::span<const std::uint8_t> report) {
  const auto sample = axis16_source(report);
  if (!sample) return std::nullopt;
  const auto r = calibration_.axis16.observe(sample->value);
  const auto percent = axis16_percent(sample->value, r.now_min, r.now_max);
  if (r.count < kAxis16LogFirst || r.count % kAxis16LogEvery == 0) {
    const int range16 = r.now_max < r.now_min ? 0 : r.now_max - r.now_min;
    kHidLog.info("Axis[{}]: val={}, prev_min={}, prev_max={}, now min={}, max={}, range={}, norm={}%", sample->position,
                 sample->value, r.prev_min, r.prev_max, r.now_min, r.now_max, range16, percent);
  }
  return std::min<std::uint8_t>(percent, 100);
}

}  // namespace vantorel
