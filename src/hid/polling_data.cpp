#include "hid/polling_data.hpp"

#include <algorithm>

namespace vantorel {

bool same_figures(const PollData& a, const PollData& b) {
  const auto ra = a.report(), rb = b.report();
  return std::equal(ra.begin(), ra.end(), rb.begin(), rb.end()) &&
         a.analysis.normalized_value == b.analysis.normalized_value && a.output_value == b.output_value &&
         a.virtual_controller_active == b.virtual_controller_active &&
         a.analysis.primary_axis == b.analysis.primary_axis && a.output.axis_outputs == b.output.axis_outputs &&
         a.output.button_states == b.output.button_states;
}

PollMessage poll_message(const PollData& d, WithAnalysis with_analysis) {
  PollMessage m{
      .raw_data = d.report(),
      .normalized_value = d.analysis.normalized_value,
      .output_value = d.output_value,
      .virtual_controller_active = d.virtual_controller_active,
      .primary_axis = d.analysis.primary_axis,
      .analysis = std::nullopt,
      .axis_outputs = d.output.axis_outputs,
      .button_states = d.output.button_states,
  };
  if (with_analysis == WithAnalysis::yes)
    m.analysis = std::span(d.analysis.analysis.begin(), d.analysis.analysis.size());
  return m;
}

// The message goes out up to 125 times a second with about 70 objects in it. Written as text
// into the task's own buffer, it costs no allocation once the buffer has grown to a message's
// size; a JSON tree would cost two a container.
void write_poll_message(const PollData& d, std::string& out, WithAnalysis with_analysis) {
  out.clear();
  shell::append_json_value(out, poll_message(d, with_analysis));
}

}  // namespace vantorel
