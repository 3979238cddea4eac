#include "commands/polling_data.hpp"

namespace vantorel {
namespace {

// This message goes out up to 125 times a second with about 70 objects in it: reserving each
// container's final size keeps it to two allocations a container instead of one per growth,
// and members are appended directly (their keys are distinct, so operator[]'s look-up would
// find nothing; it costs more than the rest of the message).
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
  auto& members = j.get_ref<shell::json::object_t&>();
  members.emplace_back("byteIndex", a.byte_index);
  members.emplace_back("minValue", a.min_value);
  members.emplace_back("maxValue", a.max_value);
  members.emplace_back("currentValue", a.current_value);
  members.emplace_back("range", a.range);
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
    auto& members = state.get_ref<shell::json::object_t&>();
    members.emplace_back("byteIndex", b.byte_index);
    members.emplace_back("bitIndex", b.bit_index);
    members.emplace_back("pressed", b.pressed);
    buttons.push_back(std::move(state));
  }

  shell::json j = object_of(8);
  auto& members = j.get_ref<shell::json::object_t&>();
  members.emplace_back("rawData", std::move(raw));
  members.emplace_back("normalizedValue", d.analysis.normalized_value);
  members.emplace_back("outputValue", d.output_value);
  members.emplace_back("virtualControllerActive", d.virtual_controller_active);
  members.emplace_back("primaryAxis", d.analysis.primary_axis ? to_json(*d.analysis.primary_axis) : shell::json(nullptr));
  members.emplace_back("analysis", std::move(analysis));
  members.emplace_back("axisOutputs", std::move(axes));
  members.emplace_back("buttonStates", std::move(buttons));
  return j;
}

}  // namespace vantorel
