// The maths of axis and button output, as pure functions over plain values: a report byte or
// word becomes a position 0..1, shaped by deadzone, maximum travel, lock limit, curve,
// inversion and smoothing, then scaled to vJoy's 1..32768.
#pragma once

#include "mapping/percent.hpp"
#include "mapping/vjoy_settings.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace vantorel::output {

// The mapping's input: the byte / 255, or the little-endian word / 65535; 0 beyond the report.
float axis_input(std::span<const std::uint8_t> report, const AxisMapping& mapping);

// Share `deadzone` percent at the start of the travel counts as 0, the rest is stretched to the
// full range. A deadzone of 100 or more leaves no range at all: always 0.
float apply_deadzone(float v, std::uint8_t deadzone);
// The position `max_travel` percent already counts as full; only 1..99 act.
float apply_max_travel(float v, std::uint8_t max_travel);
float apply_curve(float v, ResponseCurve curve);

// Whether two mappings give the same output from every report: all but the label alike.
bool same_output(const AxisMapping& a, const AxisMapping& b);

// Steps from deadzone to inversion of one mapping (no smoothing).
float shape_axis(float v, const AxisMapping& mapping);
// The legacy single axis: deadzone, travel, curve and inversion of the settings themselves.
float shape_legacy(float v, const VJoySettings& settings);
// Exponential smoothing with `weight` of the new value (1 or more: none; below 0.01: 0.01);
// without a previous value the value smooths against itself.
float smooth(float v, float weight, std::optional<float> previous);

// Position 0..1 as a percentage 0..100.
inline std::uint8_t position_percent(float v) { return percent_u8(v * 100.0f); }
// vJoy's axis value: trunc(v x 32767) + 1, so 0 -> 1, 0.5 -> 16384, 1 -> 32768; NaN counts as 0.
std::int32_t vjoy_axis_value(float v);

// Whether a button mapping's bit reads as pressed (a byte beyond the report reads 0).
bool button_pressed(std::span<const std::uint8_t> report, const ButtonMapping& mapping);

}  // namespace vantorel::output
