// The live-data message of one polling pass, sent through the "onData" channel.
#pragma once

#include "hid/hid_manager.hpp"
#include "mapping/report_analysis.hpp"
#include "vjoy_controller/vjoy_controller.hpp"

#include "shell/record.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantorel {

struct PollData {
  std::vector<std::uint8_t> raw;  // the report; assigned in place, so its storage is reused
  ReportAnalysis analysis;
  std::uint8_t output_value = 0;  // equals the normalised value when the output step did not run
  bool virtual_controller_active = false;
  OutputResult output;  // axis outputs and button states; empty when the output step did not run

  std::span<const std::uint8_t> report() const { return raw; }
};

// Whether two messages show the same: the report, the figures and the outputs (the analysis
// aside, whose entries repeat the report's bytes).
bool same_figures(const PollData& a, const PollData& b);

enum class WithAnalysis { yes, no };

// The message as it is written: views into one PollData, made for each message sent.
struct PollMessage {
  std::span<const std::uint8_t> raw_data;
  std::uint8_t normalized_value = 0;
  std::uint8_t output_value = 0;
  bool virtual_controller_active = false;
  std::optional<ByteAnalysis> primary_axis;
  std::optional<std::span<const ByteAnalysis>> analysis;  // none: left out of the message
  std::span<const AxisOutput> axis_outputs;
  std::span<const ButtonOutput> button_states;
};

PollMessage poll_message(const PollData& data, WithAnalysis analysis = WithAnalysis::yes);

// Writes the message's compact JSON text into `out`, replacing what it held: the eight keys of its
// form (below) in their fixed order, the "analysis" left out with WithAnalysis::no (the page keeps
// the last one it received). Once `out` has grown to a message's size, writing allocates nothing.
void write_poll_message(const PollData& data, std::string& out, WithAnalysis analysis = WithAnalysis::yes);

}  // namespace vantorel

// The message's JSON form, and the page's types of it (ui/generated/app.ts).
template <>
struct shell::JsonRecord<vantorel::ByteAnalysis> {
  using R = vantorel::ByteAnalysis;
  static constexpr std::string_view name = "ByteAnalysis";
  static constexpr void fields(auto& f) {
    f.field("byteIndex", &R::byte_index);
    f.field("minValue", &R::min_value);
    f.field("maxValue", &R::max_value);
    f.field("currentValue", &R::current_value);
    f.field("range", &R::range);
  }
};

// An axis's output percent, as the pair [id, percent].
template <>
struct shell::JsonRecord<vantorel::AxisOutput> {
  using R = vantorel::AxisOutput;
  static constexpr std::string_view name = "AxisOutput";
  static constexpr bool positional = true;
  static constexpr void fields(auto& f) {
    f.field("id", &R::id);
    f.field("percent", &R::percent);
  }
};

template <>
struct shell::JsonRecord<vantorel::ButtonOutput> {
  using R = vantorel::ButtonOutput;
  static constexpr std::string_view name = "ButtonState";
  static constexpr void fields(auto& f) {
    f.field("byteIndex", &R::byte_index);
    f.field("bitIndex", &R::bit_index);
    f.field("pressed", &R::pressed);
  }
};

// Named as the page names the whole message; "analysis" is there only when it is sent.
template <>
struct shell::JsonRecord<vantorel::PollMessage> {
  using R = vantorel::PollMessage;
  static constexpr std::string_view name = "PollData";
  static constexpr void fields(auto& f) {
    f.field("rawData", &R::raw_data);
    f.field("normalizedValue", &R::normalized_value);
    f.field("outputValue", &R::output_value);
    f.field("virtualControllerActive", &R::virtual_controller_active);
    f.field("primaryAxis", &R::primary_axis);
    f.field_when_set("analysis", &R::analysis);
    f.field("axisOutputs", &R::axis_outputs);
    f.field("buttonStates", &R::button_states);
  }
};
