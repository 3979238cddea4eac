#include "hid/polling_data.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace vantorel {
namespace {

// The message goes out up to 125 times a second with about 70 objects in it. Written as text
// into the task's own buffer, it costs no allocation once the buffer has grown to a message's
// size; a JSON tree would cost two a container.

void append_uint(std::string& out, std::uint64_t value) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// `prefix` is the member's separator and key, as in ",\"range\":".
void append_member(std::string& out, std::string_view prefix, std::uint64_t value) {
  out.append(prefix);
  append_uint(out, value);
}

void append_flag(std::string& out, std::string_view prefix, bool value) {
  out.append(prefix);
  out.append(value ? "true" : "false");
}

void append_entry(std::string& out, const ByteAnalysis& a) {
  append_member(out, "{\"byteIndex\":", a.byte_index);
  append_member(out, ",\"minValue\":", a.min_value);
  append_member(out, ",\"maxValue\":", a.max_value);
  append_member(out, ",\"currentValue\":", a.current_value);
  append_member(out, ",\"range\":", a.range);
  out.push_back('}');
}

}  // namespace

bool same_figures(const PollData& a, const PollData& b) {
  const auto ra = a.report(), rb = b.report();
  return std::equal(ra.begin(), ra.end(), rb.begin(), rb.end()) &&
         a.analysis.normalized_value == b.analysis.normalized_value && a.output_value == b.output_value &&
         a.virtual_controller_active == b.virtual_controller_active &&
         a.analysis.primary_axis == b.analysis.primary_axis && a.output.axis_outputs == b.output.axis_outputs &&
         a.output.button_states == b.output.button_states;
}

void write_poll_message(const PollData& d, std::string& out, WithAnalysis with_analysis) {
  out.clear();
  out.append("{\"rawData\":[");
  for (std::size_t i = 0; i < d.raw_size; ++i) {
    if (i > 0) out.push_back(',');
    append_uint(out, d.raw[i]);
  }
  out.push_back(']');
  append_member(out, ",\"normalizedValue\":", d.analysis.normalized_value);
  append_member(out, ",\"outputValue\":", d.output_value);
  append_flag(out, ",\"virtualControllerActive\":", d.virtual_controller_active);
  out.append(",\"primaryAxis\":");
  if (d.analysis.primary_axis)
    append_entry(out, *d.analysis.primary_axis);
  else
    out.append("null");
  if (with_analysis == WithAnalysis::yes) {
    out.append(",\"analysis\":[");
    for (std::size_t i = 0; i < d.analysis.analysis.size(); ++i) {
      if (i > 0) out.push_back(',');
      append_entry(out, d.analysis.analysis[i]);
    }
    out.push_back(']');
  }
  out.append(",\"axisOutputs\":[");
  for (std::size_t i = 0; i < d.output.axis_outputs.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('[');
    shell::append_json_string(out, d.output.axis_outputs[i].id);
    out.push_back(',');
    append_uint(out, d.output.axis_outputs[i].percent);
    out.push_back(']');
  }
  out.append("],\"buttonStates\":[");
  for (std::size_t i = 0; i < d.output.button_states.size(); ++i) {
    const auto& b = d.output.button_states[i];
    if (i > 0) out.push_back(',');
    append_member(out, "{\"byteIndex\":", b.byte_index);
    append_member(out, ",\"bitIndex\":", b.bit_index);
    append_flag(out, ",\"pressed\":", b.pressed);
    out.push_back('}');
  }
  out.append("]}");
}

}  // namespace vantorel
