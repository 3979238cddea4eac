// The polling message is written straight into a reused buffer. The page depends on its exact
// text, so it is checked against the JSON tree the message used to be built as, over a spread
// of messages: short and full reports, no primary axis, full analysis lists, ids that need
// escaping or hold invalid UTF-8, and one buffer reused from a long message to shorter ones.
#include "hid/polling_data.hpp"

#include "shell/json.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vantorel {
namespace {

using shell::json;

json tree(const ByteAnalysis& a) {
  json j = json::object();
  j["byteIndex"] = a.byte_index;
  j["minValue"] = a.min_value;
  j["maxValue"] = a.max_value;
  j["currentValue"] = a.current_value;
  j["range"] = a.range;
  return j;
}

// The message as a JSON tree, key by key in its fixed order, printed by the library's writer: the
// reference text.
std::string tree_text(const PollData& d) {
  json raw = json::array();
  for (const auto b : d.report()) raw.push_back(b);
  json analysis = json::array();
  for (const auto& a : d.analysis.analysis) analysis.push_back(tree(a));
  json axes = json::array();
  for (const auto& axis : d.output.axis_outputs) axes.push_back(json::array({axis.id, axis.percent}));
  json buttons = json::array();
  for (const auto& b : d.output.button_states)
    buttons.push_back({{"byteIndex", b.byte_index}, {"bitIndex", b.bit_index}, {"pressed", b.pressed}});
  json j = json::object();
  j["rawData"] = std::move(raw);
  j["normalizedValue"] = d.analysis.normalized_value;
  j["outputValue"] = d.output_value;
  j["virtualControllerActive"] = d.virtual_controller_active;
  j["primaryAxis"] = d.analysis.primary_axis ? tree(*d.analysis.primary_axis) : json(nullptr);
  j["analysis"] = std::move(analysis);
  j["axisOutputs"] = std::move(axes);
  j["buttonStates"] = std::move(buttons);
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Mapping ids as the page makes them, and as a hand-edited or damaged profile may hold them.
const std::vector<std::string> kIds = {
    "axis-1765843200000-0",
    "",
    "steer",
    "Gas \"pedal\" \\ left",
    "tab\there\nnew line\r\x01\x1f\x7f",
    "p\xc3\xa9"
    "dale \xe2\x82\xac \xf0\x9f\x8f\x8e",
    "lone \xff byte",
    "cut \xe2\x82",
    "overlong \xc0\xaf",
    "surrogate \xed\xa0\x80",
    std::string("nul\0inside", 10),
};

ByteAnalysis random_entry(std::mt19937& rng) {
  auto byte = [&] { return static_cast<std::uint8_t>(rng() % 256); };
  return {rng() % 64, byte(), byte(), byte(), byte()};
}

PollData random_message(std::mt19937& rng) {
  PollData d;
  d.raw.resize(1 + rng() % 65);
  for (auto& byte : d.raw) byte = static_cast<std::uint8_t>(rng() % 256);
  if (rng() % 3) d.analysis.primary_axis = random_entry(rng);
  const auto entries = rng() % 4 == 0 ? 64 : rng() % 8;
  for (std::size_t i = 0; i < entries; ++i) d.analysis.analysis.push_back(random_entry(rng));
  d.analysis.normalized_value = static_cast<std::uint8_t>(rng() % 101);
  d.virtual_controller_active = rng() % 2;
  d.output_value = d.virtual_controller_active ? static_cast<std::uint8_t>(rng() % 101) : d.analysis.normalized_value;
  if (d.virtual_controller_active) {
    for (std::size_t i = rng() % 9; i > 0; --i)
      d.output.axis_outputs.push_back({kIds[rng() % kIds.size()], static_cast<std::uint8_t>(rng() % 101)});
    for (std::size_t i = rng() % 17; i > 0; --i)
      d.output.button_states.push_back(
          {static_cast<std::uint8_t>(rng() % 64), static_cast<std::uint8_t>(rng() % 8), rng() % 2 == 1});
  }
  return d;
}

TEST(PollMessage, TextIsTheJsonTreesTextByteForByte) {
  std::vector<PollData> messages;
  // The widest message first, so that every later one is written into a buffer that held more.
  PollData full;
  full.raw.assign(kTrackedBytes, 255);
  full.analysis.primary_axis = ByteAnalysis{63, 0, 255, 255, 255};
  for (std::size_t i = 1; i < kTrackedBytes; ++i) full.analysis.analysis.push_back({i, 0, 255, 128, 255});
  full.analysis.normalized_value = 100;
  full.output_value = 100;
  full.virtual_controller_active = true;
  for (const auto& id : kIds) full.output.axis_outputs.push_back({id, 100});
  for (std::uint8_t b = 0; b < 32; ++b)
    full.output.button_states.push_back({b, static_cast<std::uint8_t>(b % 8), b % 3 == 0});
  messages.push_back(full);
  // The smallest: one byte, nothing analysed, no output step.
  PollData one;
  one.raw = {0};
  messages.push_back(one);
  // A byte index past any report (the writer must not assume two digits).
  PollData wide = one;
  wide.analysis.analysis.push_back({UINT64_MAX, 1, 2, 3, 4});
  messages.push_back(wide);
  std::mt19937 rng(27);
  for (int i = 0; i < 500; ++i) messages.push_back(random_message(rng));

  std::string text;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    write_poll_message(messages[i], text);
    ASSERT_EQ(text, tree_text(messages[i])) << "message " << i;
  }
}

}  // namespace
}  // namespace vantorel
