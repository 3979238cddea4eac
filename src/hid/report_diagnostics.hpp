// The two diagnostic lines about raw reports: every report that differs from the one before
// ("DATA CHANGED! "), and the 1st and every 1000th report read ("Periodic read "). The HidManager
// keeps them for every report it analyses, whichever polling task read it, and never resets them.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace vantorel {

class ReportDiagnostics {
 public:
  // `now` thins the line of a changed report (a clock read costs a call on some machines).
  void note(std::span<const std::uint8_t> report,
            std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

 private:
  std::vector<std::uint8_t> last_report_;  // grows to the longest report once
  std::uint64_t reports_ = 0;
};

}  // namespace vantorel
