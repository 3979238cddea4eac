// The two diagnostic lines about raw reports: every report that differs from the one before
// ("DATA CHANGED! "), and the 1st and every 1000th report read ("Periodic read "). Both are
// process-wide, shared by every polling task and never reset.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

namespace vantorel {

// Takes the last-report mutex, so call it only inside the HidManager lock (lock order:
// HidManager, then last report).
// `now` thins the line of a changed report (a clock read costs a call on some machines).
void report_diagnostics(std::span<const std::uint8_t> report,
                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace vantorel
