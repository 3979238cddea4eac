#include "hid/report_diagnostics.hpp"

#include "hid/hid_log.hpp"

#include <fmt/ranges.h>

#include <algorithm>

namespace vantorel {
namespace {

constexpr std::uint64_t kPeriodicEvery = 1000;
// A moving device changes its report on every read: at the default level the change goes out at
// most once a second.
constinit shell::log::Throttle changed_report_lines{std::chrono::seconds(1)};

}  // namespace

void ReportDiagnostics::note(std::span<const std::uint8_t> report, std::chrono::steady_clock::time_point now) {
  if (!std::equal(report.begin(), report.end(), last_report_.begin(), last_report_.end())) {
    const auto level = changed_report_lines.allow(now) ? shell::log::Level::info : shell::log::Level::debug;
    kHidLog.log(level, "DATA CHANGED! {} bytes: [{}]", report.size(), fmt::join(report, ", "));
    last_report_.assign(report.begin(), report.end());
  }
  if (reports_++ % kPeriodicEvery == 0)
    kHidLog.info("Periodic read {} bytes: [{}]", report.size(), fmt::join(report, ", "));
}

}  // namespace vantorel
