// The process-wide 16-bit axis calibration: one minimum and maximum for the whole program,
// shared by every polling task and not tied to a device. Both change only under the
// HidManager lock (readings in the analysis, the reset in hid_reset_calibration), so a reading
// and a reset never interleave; they are atomics so that nothing else needs a lock to read them.
#pragma once

#include <cstdint>

namespace vantorel::calibration16 {

inline constexpr std::uint16_t kInitialMin = 65535;
inline constexpr std::uint16_t kInitialMax = 0;

struct Reading {
  std::uint16_t prev_min, prev_max;  // before this value was folded in
  std::uint16_t now_min, now_max;    // read back afterwards
  std::uint64_t count;               // readings since the last reset, before this one
};

// Folds one 16-bit axis value into the minimum and maximum and counts the reading.
Reading observe(std::uint16_t value);

struct Previous {
  std::uint16_t min, max;
};

// Back to 65535 and 0, with the reading count at 0; gives the values it replaced.
Previous reset();

}  // namespace vantorel::calibration16
