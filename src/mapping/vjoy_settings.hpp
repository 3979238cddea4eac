// The mapping the front end pushes to the virtual controller: which vJoy device to drive, the
// legacy single axis, and which report bytes and bits feed which vJoy axes, buttons and keys.
// Read from the page's JSON with the reader messages the front end shows, written in a
// one-line debug form for the log.
#pragma once

#include "shell/json.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel {

// The vJoy output axis; value n is written as HID Generic Desktop usage 0x30 + n.
enum class VJoyAxis : std::uint8_t { Axis1, Axis2, Axis3, Axis4, Axis5, Axis6, Axis7, Axis8 };

enum class ResponseCurve : std::uint8_t { Linear, Exponential, Logarithmic, SCurve };

enum class ButtonOutputType : std::uint8_t { VjoyButton, Keyboard };

inline constexpr std::uint32_t axis_usage(VJoyAxis axis) { return 0x30u + static_cast<std::uint32_t>(axis); }

struct AxisMapping {
  std::string id;
  std::string label;
  std::uint64_t input_byte = 0;
  bool input_16bit = false;
  VJoyAxis output_axis = VJoyAxis::Axis1;
  std::uint8_t deadzone = 0;      // percent of the travel at its start that counts as 0
  std::uint8_t max_travel = 100;  // percent of the travel that already counts as full
  ResponseCurve curve = ResponseCurve::Linear;
  bool invert = false;
  float smoothing = 1.0f;  // weight of the new value; 1 or more: no smoothing
  std::optional<std::uint8_t> lock_limit;
  bool enabled = true;

  bool operator==(const AxisMapping&) const = default;
};

struct ButtonMapping {
  std::string id;
  std::string label;
  std::uint8_t input_byte = 0;
  std::uint8_t input_bit = 0;  // only the low three bits count
  ButtonOutputType output_type = ButtonOutputType::VjoyButton;
  std::uint8_t output_id = 0;  // vJoy button number (from 1), or a Windows virtual-key code
  bool inverted = false;
  bool enabled = true;

  bool operator==(const ButtonMapping&) const = default;
};

// The start-up values are the member initialisers.
struct VJoySettings {
  std::uint32_t device_id = 1;
  std::uint8_t deadzone = 0;
  std::uint8_t max_travel = 100;
  ResponseCurve curve = ResponseCurve::Linear;
  bool invert_axis = false;
  VJoyAxis output_axis = VJoyAxis::Axis1;
  std::vector<AxisMapping> axes;  // empty: legacy single-axis mode
  std::vector<ButtonMapping> buttons;

  bool operator==(const VJoySettings&) const = default;
};

// Readers with the front end's messages ("missing field `curve`", "unknown variant `Axis1`,
// expected one of `axis1`, ...", "invalid length 5, expected struct VJoySettings with 8
// elements", ...).
std::expected<VJoySettings, std::string> read_vjoy_settings(const shell::json& value);
std::expected<AxisMapping, std::string> read_axis_mapping(const shell::json& value);
std::expected<ButtonMapping, std::string> read_button_mapping(const shell::json& value);
// An enumeration value is its JSON text, or an object whose only key is the text (value null).
std::expected<VJoyAxis, std::string> read_vjoy_axis(const shell::json& value);
std::expected<ResponseCurve, std::string> read_response_curve(const shell::json& value);
std::expected<ButtonOutputType, std::string> read_button_output_type(const shell::json& value);

// The one-line debug form shown by the settings log line, e.g.
// `VJoySettings { device_id: 1, deadzone: 0, ..., axes: [], buttons: [] }`.
std::string debug_form(const VJoySettings& settings);
std::string debug_form(const AxisMapping& mapping);
std::string debug_form(const ButtonMapping& mapping);

}  // namespace vantorel

template <>
struct shell::EnumText<vantorel::VJoyAxis> {
  static constexpr std::string_view name = "VJoyAxis";
  static constexpr std::array<std::pair<vantorel::VJoyAxis, std::string_view>, 8> values{{
      {vantorel::VJoyAxis::Axis1, "axis1"},
      {vantorel::VJoyAxis::Axis2, "axis2"},
      {vantorel::VJoyAxis::Axis3, "axis3"},
      {vantorel::VJoyAxis::Axis4, "axis4"},
      {vantorel::VJoyAxis::Axis5, "axis5"},
      {vantorel::VJoyAxis::Axis6, "axis6"},
      {vantorel::VJoyAxis::Axis7, "axis7"},
      {vantorel::VJoyAxis::Axis8, "axis8"},
  }};
};

template <>
struct shell::EnumText<vantorel::ResponseCurve> {
  static constexpr std::string_view name = "ResponseCurve";
  static constexpr std::array<std::pair<vantorel::ResponseCurve, std::string_view>, 4> values{{
      {vantorel::ResponseCurve::Linear, "linear"},
      {vantorel::ResponseCurve::Exponential, "exponential"},
      {vantorel::ResponseCurve::Logarithmic, "logarithmic"},
      {vantorel::ResponseCurve::SCurve, "scurve"},
  }};
};

template <>
struct shell::EnumText<vantorel::ButtonOutputType> {
  static constexpr std::string_view name = "ButtonOutputType";
  static constexpr std::array<std::pair<vantorel::ButtonOutputType, std::string_view>, 2> values{{
      {vantorel::ButtonOutputType::VjoyButton, "vjoy-button"},
      {vantorel::ButtonOutputType::Keyboard, "keyboard"},
  }};
};

template <>
struct shell::Readable<vantorel::VJoySettings> {
  static std::expected<vantorel::VJoySettings, std::string> read(const shell::json& v) {
    return vantorel::read_vjoy_settings(v);
  }
};

template <>
struct shell::Readable<vantorel::AxisMapping> {
  static std::expected<vantorel::AxisMapping, std::string> read(const shell::json& v) {
    return vantorel::read_axis_mapping(v);
  }
};

template <>
struct shell::Readable<vantorel::ButtonMapping> {
  static std::expected<vantorel::ButtonMapping, std::string> read(const shell::json& v) {
    return vantorel::read_button_mapping(v);
  }
};

template <>
struct shell::Readable<vantorel::VJoyAxis> {
  static std::expected<vantorel::VJoyAxis, std::string> read(const shell::json& v) {
    return vantorel::read_vjoy_axis(v);
  }
};

template <>
struct shell::Readable<vantorel::ResponseCurve> {
  static std::expected<vantorel::ResponseCurve, std::string> read(const shell::json& v) {
    return vantorel::read_response_curve(v);
  }
};

template <>
struct shell::Readable<vantorel::ButtonOutputType> {
  static std::expected<vantorel::ButtonOutputType, std::string> read(const shell::json& v) {
    return vantorel::read_button_output_type(v);
  }
};
