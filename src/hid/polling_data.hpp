// The live-data message of one polling pass, sent through the "onData" channel.
#pragma once

#include "hid/hid_manager.hpp"
#include "hid/report_analysis.hpp"
#include "vjoy_controller/vjoy_controller.hpp"

#include "shell/json.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vantorel {

struct PollData {
  std::array<std::uint8_t, kReportCapacity> raw{};
  std::size_t raw_size = 0;
  ReportAnalysis analysis;
  std::uint8_t output_value = 0;  // equals the normalised value when the output step did not run
  bool virtual_controller_active = false;
  OutputResult output;  // axis outputs and button states; empty when the output step did not run

  std::span<const std::uint8_t> report() const { return {raw.data(), raw_size}; }
};

// Whether two messages show the same: the report, the figures and the outputs (the analysis
// aside, whose entries repeat the report's bytes).
bool same_figures(const PollData& a, const PollData& b);

enum class WithAnalysis { yes, no };

// Writes the message's compact JSON text into `out`, replacing what it held: the eight keys in
// their fixed order, "rawData", "normalizedValue", "outputValue", "virtualControllerActive",
// "primaryAxis", "analysis", "axisOutputs", "buttonStates", the "analysis" left out with
// WithAnalysis::no (the page keeps the last one it received). Once `out` has grown to a
// message's size, writing allocates nothing.
void write_poll_message(const PollData& data, std::string& out, WithAnalysis analysis = WithAnalysis::yes);

}  // namespace vantorel
