/*
 * Turns report bytes into axis and button output, one small step per function. A caller reads a
 * position with axis_input, shapes it with shape_axis or shape_legacy, may blend it with the
 * previous value in smooth, and scales it with vjoy_axis_value. No state is kept here: the
 * previous value for smoothing comes from the caller.
 */
#include "mapping/output_chain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace vantorel::output {

float axis_input(std::span<const std::uint8_t> report, const AxisMapping& mapping) {
  const std::uint64_t n = report.size();
  const std::uint64_t at = mapping.input_byte;
  if (mapping.input_16bit) {
    // `at + 1 < n` written so that an index near 2^64 cannot wrap around into the report.
    if (n < 2 || at > n - 2) return 0.0f;
    auto word = static_cast<std::uint16_t>(report[at] | (report[at + 1] << 8));
    return static_cast<float>(word) / 65535.0f;
  }
  if (at >= n) return 0.0f;
  return static_cast<float>(report[at]) / 255.0f;
}

// With a deadzone of 10, 0.55 becomes 0.45 / 0.9 = 0.5. The test for 1 also keeps the divisor
// above zero.
float apply_deadzone(float v, std::uint8_t deadzone) {
  const float d = static_cast<float>(deadzone) / 100.0f;
  if (v < d || d >= 1.0f) return 0.0f;
  return (v - d) / (1.0f - d);
}

float apply_max_travel(float v, std::uint8_t max_travel) {
  const float t = static_cast<float>(max_travel) / 100.0f;
  if (t > 0.0f && t < 1.0f) return std::min(v / t, 1.0f);
  return v;
}

float apply_curve(float v, ResponseCurve curve) {
  switch (curve) {
    case ResponseCurve::Linear: return v;
    case ResponseCurve::Exponential: return v * v;
    // 1 + ln(v) is negative below about 0.37, so that first part of the travel gives 0.
    case ResponseCurve::Logarithmic: return v <= 0.0f ? 0.0f : std::clamp(1.0f + std::log(v), 0.0f, 1.0f);
    case ResponseCurve::SCurve: return v < 0.5f ? 2.0f * v * v : 1.0f - 2.0f * (1.0f - v) * (1.0f - v);
  }
  return v;
}

// A new field that affects output must join this tuple, or a change to it goes unnoticed.
bool same_output(const AxisMapping& a, const AxisMapping& b) {
  const auto chain = [](const AxisMapping& m) {
    return std::tie(m.id, m.input_byte, m.input_16bit, m.output_axis, m.deadzone, m.max_travel, m.curve, m.invert,
                    m.smoothing, m.lock_limit, m.enabled);
  };
  return chain(a) == chain(b);
}

float shape_axis(float v, const AxisMapping& mapping) {
  v = apply_deadzone(v, mapping.deadzone);
  v = apply_max_travel(v, mapping.max_travel);
  v = std::clamp(v, 0.0f, 1.0f);
  // The limit acts before curve and inversion: 50 with the exponential curve gives at most 0.25,
  // or at least 0.75 when inverted.
  if (mapping.lock_limit) v = std::fmin(v, static_cast<float>(*mapping.lock_limit) / 100.0f);
  v = apply_curve(v, mapping.curve);
  return mapping.invert ? 1.0f - v : v;
}

float shape_legacy(float v, const VJoySettings& settings) {
  v = apply_deadzone(v, settings.deadzone);
  v = apply_max_travel(v, settings.max_travel);
  v = std::clamp(v, 0.0f, 1.0f);
  v = apply_curve(v, settings.curve);
  return settings.invert_axis ? 1.0f - v : v;
}

// With weight 0.25, a step from 0 to 1 gives 0.25 first.
float smooth(float v, float weight, std::optional<float> previous) {
  if (!(weight < 1.0f)) return v;  // NaN counts as "no smoothing"
  const float a = std::max(weight, 0.01f);
  const float p = previous.value_or(v);
  return v * a + p * (1.0f - a);
}

std::int32_t vjoy_axis_value(float v) {
  // The bounds are tested as floats before the cast, which is undefined outside the integer's
  // range. 2147483647 rounds to 2^31 as a float, so `>=` is needed.
  const float product = v * 32767.0f;
  std::int32_t scaled = 0;
  if (std::isnan(product))
    scaled = 0;
  else if (product >= 2147483647.0f)
    scaled = std::numeric_limits<std::int32_t>::max();
  else if (product <= -2147483648.0f)
    scaled = std::numeric_limits<std::int32_t>::min();
  else
    scaled = static_cast<std::int32_t>(product);
  // A plain 32-bit addition: wraps (never undefined) at the limit.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(scaled) + 1u);
}

bool button_pressed(std::span<const std::uint8_t> report, const ButtonMapping& mapping) {
  const std::uint8_t b = mapping.input_byte < report.size() ? report[mapping.input_byte] : 0;
  return (((b >> (mapping.input_bit % 8)) ^ (mapping.inverted ? 1 : 0)) & 1) != 0;
}

}  // namespace vantorel::output
