// The two diagnostic lines about raw reports: every report that differs from the one before
// ("DATA CHANGED! "), and the 1st and every 1000th report read ("Periodic read "). Both are
// process-wide, shared by every polling task and never reset.
#pragma once

#include <cstdint>
#include <span>

namespace vantorel {

// Takes the last-report mutex, so call it only inside the HidManager lock (lock order:
// HidManager, then last report).
void report_diagnostics(std::span<const std::uint8_t> report);

}  // namespace vantorel
