/*
 * Turns JSON into the mapping and settings structs and prints those structs as one-line text. Each
 * struct has one record that lists its JSON keys and the members they fill; the record is built on
 * first use and then shared by later reads. A reader passes the JSON to its record, or to an enum
 * reader, and returns either the value or an error text. The debug forms are written separately
 * from the records, so a new field has to be added in both places.
 */
#include "mapping/vjoy_settings.hpp"

#include "shell/log.hpp"

#include <fmt/format.h>
#include <charconv>

namespace vantorel {

namespace {

// The order of the fields is part of the format: it gives the places in a positional array and
// decides which missing field is reported first. Inserting a field in the middle therefore shifts
// the later elements of arrays already written. Only lock_limit may be absent, which leaves it
// without a value.
const shell::Record<AxisMapping>& axis_mapping_record() {
  using shell::Presence;
  static const auto record = shell::Record<AxisMapping>("AxisMapping")
                                 .field("id", &AxisMapping::id)
                                 .field("label", &AxisMapping::label)
                                 .field("input_byte", &AxisMapping::input_byte)
                                 .field("input_16bit", &AxisMapping::input_16bit)
                                 .field("output_axis", &AxisMapping::output_axis)
                                 .field("deadzone", &AxisMapping::deadzone)
                                 .field("max_travel", &AxisMapping::max_travel)
                                 .field("curve", &AxisMapping::curve)
                                 .field("invert", &AxisMapping::invert)
                                 .field("smoothing", &AxisMapping::smoothing)
                                 .field("lock_limit", &AxisMapping::lock_limit, Presence::optional)
                                 .field("enabled", &AxisMapping::enabled);
  return record;
}

const shell::Record<ButtonMapping>& button_mapping_record() {
  // A function-local static is initialised once, even when several threads make the first call
  // together, and the returned reference stays valid until the program ends.
  static const auto record = shell::Record<ButtonMapping>("ButtonMapping")
                                 .field("id", &ButtonMapping::id)
                                 .field("label", &ButtonMapping::label)
                                 .field("input_byte", &ButtonMapping::input_byte)
                                 .field("input_bit", &ButtonMapping::input_bit)
                                 .field("output_type", &ButtonMapping::output_type)
                                 .field("output_id", &ButtonMapping::output_id)
                                 .field("inverted", &ButtonMapping::inverted)
                                 .field("enabled", &ButtonMapping::enabled);
  return record;
}

const shell::Record<VJoySettings>& settings_record() {
  using shell::Presence;
  // The two optional lists stand last so that a positional array may stop after output_axis, with
  // six elements, and leave both empty.
  static const auto record = shell::Record<VJoySettings>("VJoySettings")
                                 .field("device_id", &VJoySettings::device_id)
                                 .field("deadzone", &VJoySettings::deadzone)
                                 .field("max_travel", &VJoySettings::max_travel)
                                 .field("curve", &VJoySettings::curve)
                                 .field("invert_axis", &VJoySettings::invert_axis)
                                 .field("output_axis", &VJoySettings::output_axis)
                                 .field("axes", &VJoySettings::axes, Presence::optional)
                                 .field("buttons", &VJoySettings::buttons, Presence::optional);
  return record;
}

// ---- debug form ----------------------------------------------------------------------------

std::string_view value_name(VJoyAxis axis) {
  static constexpr std::string_view names[] = {"Axis1", "Axis2", "Axis3", "Axis4", "Axis5", "Axis6", "Axis7", "Axis8"};
  return names[static_cast<std::size_t>(axis)];
}

std::string_view value_name(ResponseCurve curve) {
  static constexpr std::string_view names[] = {"Linear", "Exponential", "Logarithmic", "SCurve"};
  return names[static_cast<std::size_t>(curve)];
}

// Whatever is not VjoyButton prints as Keyboard, so a third output type would need its own branch.
std::string_view value_name(ButtonOutputType type) {
  return type == ButtonOutputType::VjoyButton ? "VjoyButton" : "Keyboard";
}

// Shortest form that reads back as the same float, ".0" on whole numbers.
std::string float_text(float value) {
  // 64 characters are ample for the shortest form of a float, so the conversion cannot run out of
  // room and `ec` is not examined.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  // 1.0f converts to "1" and becomes "1.0", while 0.25 already has its point. Text with an
  // exponent, such as "1e+20", is left alone, as ".0" after it would no longer be a number.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // "n": inf, nan
  return text;
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

// An empty list gives "[]". The debug_form call depends on T, so the overloads defined further
// down are found through the item type's namespace when the template is instantiated.
template <class T>
std::string list_form(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_form(items[i]);
  }
  return out + "]";
}

}  // namespace

// Values are checked for type and integer width, not for meaning: a deadzone of 150 is accepted,
// so users of the struct must handle it.
std::expected<VJoySettings, std::string> read_vjoy_settings(const shell::json& value) {
  return settings_record().read(value);
}

std::expected<AxisMapping, std::string> read_axis_mapping(const shell::json& value) {
  return axis_mapping_record().read(value);
}

std::expected<ButtonMapping, std::string> read_button_mapping(const shell::json& value) {
  return button_mapping_record().read(value);
}

// The text_or_map form takes the plain name or a map with that name as its single key, so "axis1"
// and {"axis1":null} read the same.
std::expected<VJoyAxis, std::string> read_vjoy_axis(const shell::json& value) {
  return shell::EnumReader<VJoyAxis, shell::EnumForms::text_or_map>::read(value);
}
std::expected<ResponseCurve, std::string> read_response_curve(const shell::json& value) {
  return shell::EnumReader<ResponseCurve, shell::EnumForms::text_or_map>::read(value);
}
std::expected<ButtonOutputType, std::string> read_button_output_type(const shell::json& value) {
  return shell::EnumReader<ButtonOutputType, shell::EnumForms::text_or_map>::read(value);
}

std::string debug_form(const AxisMapping& m) {
  // The optional is turned into text beforehand, so a lock of 0 prints as Some(0) and stays
  // distinct from None.
  std::string lock = m.lock_limit ? fmt::format("Some({})", *m.lock_limit) : std::string("None");
  // Doubled braces print as single ones. The placeholders are filled by position, so the arguments
  // must keep the order of the labels: two swapped numbers would still compile. Id and label go
  // through debug_text, which quotes and escapes them, so a newline in a label cannot break the
  // line.
  return fmt::format(
      "AxisMapping {{ id: {}, label: {}, input_byte: {}, input_16bit: {}, output_axis: {}, deadzone: {}, "
      "max_travel: {}, curve: {}, invert: {}, smoothing: {}, lock_limit: {}, enabled: {} }}",
      shell::log::debug_text(m.id), shell::log::debug_text(m.label), m.input_byte, bool_text(m.input_16bit),
      value_name(m.output_axis), m.deadzone, m.max_travel, value_name(m.curve), bool_text(m.invert),
      float_text(m.smoothing), lock, bool_text(m.enabled));
}

std::string debug_form(const ButtonMapping& m) {
  return fmt::format(
      "ButtonMapping {{ id: {}, label: {}, input_byte: {}, input_bit: {}, output_type: {}, output_id: {}, "
      "inverted: {}, enabled: {} }}",
      shell::log::debug_text(m.id), shell::log::debug_text(m.label), m.input_byte, m.input_bit,
      value_name(m.output_type), m.output_id, bool_text(m.inverted), bool_text(m.enabled));
}

// The lists are nested in full through list_form, so the text grows with the number of mappings;
// without any it ends in "axes: [], buttons: [] }".
std::string debug_form(const VJoySettings& s) {
  return fmt::format(
      "VJoySettings {{ device_id: {}, deadzone: {}, max_travel: {}, curve: {}, invert_axis: {}, output_axis: {}, "
      "axes: {}, buttons: {} }}",
      s.device_id, s.deadzone, s.max_travel, value_name(s.curve), bool_text(s.invert_axis), value_name(s.output_axis),
      list_form(s.axes), list_form(s.buttons));
}

}  // namespace vantorel
