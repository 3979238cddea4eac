// Conversion of a 32-bit float to an unsigned 8-bit percentage.
#pragma once

#include <cstdint>

namespace vantorel {

// Limited to 0..255 and truncated toward zero; a value that is not a number gives 0. Written out
// because a plain cast of NaN or of a value outside the target range is undefined behaviour.
constexpr std::uint8_t percent_u8(float value) {
  if (!(value > 0.0f)) return 0;  // also NaN
  if (value >= 255.0f) return 255;
  return static_cast<std::uint8_t>(value);
}

}  // namespace vantorel
