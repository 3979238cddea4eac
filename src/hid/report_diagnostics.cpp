#include "hid/report_diagnostics.hpp"

#include "hid/hid_log.hpp"
#include "mapping/report_analysis.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace vantorel {
namespace {

struct LastReport {
  std::mutex mutex;  // guards bytes
  std::vector<std::uint8_t> bytes;
};

LastReport last_report;
std::atomic<std::uint64_t> periodic_read_count{0};

constexpr std::uint64_t kPeriodicEvery = 1000;
// A moving device changes its report on every read: at the default level the change goes out at
// most once a second.
constinit shell::log::Throttle changed_report_lines{std::chrono::seconds(1)};

}  // namespace

void report_diagnostics(std::span<const std::uint8_t> report, std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard lock(last_report.mutex);
    const bool same = std::equal(report.begin(), report.end(), last_report.bytes.begin(), last_report.bytes.end());
    if (!same) {
      const auto level = changed_report_lines.allow(now) ? shell::log::Level::info : shell::log::Level::debug;
      kHidLog.log(level, "DATA CHANGED! {} bytes: [{}]", report.size(), fmt::join(report, ", "));
      last_report.bytes.assign(report.begin(), report.end());  // grows to the longest report once
    }
  }
  if (periodic_read_count.fetch_add(1) % kPeriodicEvery == 0)
    kHidLog.info("Periodic read {} bytes: [{}]", report.size(), fmt::join(report, ", "));
}

}  // namespace vantorel
