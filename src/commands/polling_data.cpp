#include "commands/polling_data.hpp"

namespace vantorel {
namespace {

// This message goes out up to 125 times a second with about 70 objects in it: reserving each
// container's final size keeps it to two allocations a container instead of one per growth.
shell::json object_of(std::size_t keys) {
  shell::json j = shell::json::object();
  j.get_ref<shell::json::object_t&>().reserve(keys);
  return j;
}

shell::json array_of(std::size_t items) {
  shell::json j = shell::json::array();
  j.get_ref<shell::json::array_t&>().reserve(items);
  return j;
}

}  // namespace

shell::json to_json(const ByteAnalysis& a) {
  shell::json j = object_of(5);
  j["byteIndex"] = a.byte_index;
  j["minValue"] = a.min_value;
  j["maxValue"] = a.max_value;
  j["currentValue"] = a.current_value;
  j["range"] = a.range;
  return j;
}

shell::json to_json(const PollData& d) {
  shell::json raw = array_of(d.raw_size);
  for (const auto b : d.report()) raw.push_back(b);
  shell::json analysis = array_of(d.analysis.analysis.size());
  for (const auto& a : d.analysis.analysis) analysis.push_back(to_json(a));
  shell::json axes = array_of(d.output.axis_outputs.size());
  for (const auto& axis : d.output.axis_outputs) {
    shell::json pair = array_of(2);
    pair.push_back(axis.id);
    pair.push_back(axis.percent);
    axes.push_back(std::move(pair));
  }
  shell::json buttons = array_of(d.output.button_states.size());
  for (const auto& b : d.output.button_states) {
    shell::json state = object_of(3);
    state["byteIndex"] = b.byte_index;
    state["bitIndex"] = b.bit_index;
    state["pressed"] = b.pressed;
    buttons.push_back(std::move(state));
  }

  shell::json j = object_of(8);
  j["rawData"] = std::move(raw);
  j["normalizedValue"] = d.analysis.normalized_value;
  j["outputValue"] = d.output_value;
  j["virtualControllerActive"] = d.virtual_controller_active;
  j["primaryAxis"] = d.analysis.primary_axis ? to_json(*d.analysis.primary_axis) : shell::json(nullptr);
  j["analysis"] = std::move(analysis);
  j["axisOutputs"] = std::move(axes);
  j["buttonStates"] = std::move(buttons);
  return j;
}

}  // namespace vantorel
