/*
 * Checks the names of each simulator kind and the reading of a kind from JSON. One table ties
 * every enumerator to its JSON, debug and display names and sends it through writing and back,
 * while the other tests feed the reader refused values and the single-key map form. Refusals are
 * compared by their full message, so the wording is fixed along with the outcome.
 */
#include "sim_bridge/simulator_kind.hpp"

#include <gtest/gtest.h>

namespace {

using namespace sim_bridge;
using shell::json;

// Ends each unknown variant message. It lists the JSON names in enumerator order, so a new kind
// has to be added here as well as to the table below.
const std::string kExpectedList =
    "expected one of `iRacing`, `leMansUltimate`, `assettoCorsa`, `acc`, `rFactor2`, `automobilista2`, "
    "`dirtRally2`, `raceRoom`, `beamNG`, `unknown`";

TEST(SimulatorKind, ThreeNamesPerKind) {
  struct Row {
    SimulatorKind kind;
    std::string_view json, debug, display;
  };
  const std::vector<Row> table{
      {SimulatorKind::IRacing, "iRacing", "IRacing", "iRacing"},
      {SimulatorKind::LeMansUltimate, "leMansUltimate", "LeMansUltimate", "Le Mans Ultimate"},
      {SimulatorKind::AssettoCorsa, "assettoCorsa", "AssettoCorsa", "Assetto Corsa"},
      {SimulatorKind::Acc, "acc", "Acc", "Assetto Corsa Competizione"},
      {SimulatorKind::RFactor2, "rFactor2", "RFactor2", "rFactor 2"},
      {SimulatorKind::Automobilista2, "automobilista2", "Automobilista2", "Automobilista 2"},
      {SimulatorKind::DirtRally2, "dirtRally2", "DirtRally2", "Dirt Rally 2.0"},
      {SimulatorKind::RaceRoom, "raceRoom", "RaceRoom", "RaceRoom Racing Experience"},
      {SimulatorKind::BeamNG, "beamNG", "BeamNG", "BeamNG.drive"},
      {SimulatorKind::Unknown, "unknown", "Unknown", "Unknown"},
  };
  // A kind added to kAllSimulators without a row here stops the test before the loop.
  ASSERT_EQ(table.size(), kAllSimulators.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& row = table[i];
    // The enumerators must count up from 0 without gaps in table order; RFactor2, for example, is
    // 4.
    EXPECT_EQ(static_cast<std::size_t>(row.kind), i);
    EXPECT_EQ(json_name(row.kind), row.json);
    EXPECT_EQ(debug_name(row.kind), row.debug);
    // Formatting gives the debug name, not the display name: "LeMansUltimate" without spaces.
    EXPECT_EQ(fmt::format("{}", row.kind), row.debug);
    EXPECT_EQ(display_name(row.kind), row.display);
    // Written and read back, every kind is itself.
    EXPECT_EQ(read_simulator_kind(to_json(row.kind)), row.kind);
  }
}

TEST(SimulatorKind, ReadingRejectsAnythingButTheExactJsonName) {
  struct Case {
    json value;
    std::string message;
  };
  // Matching is exact, so other case, a trailing space, and debug or display names all fail. For a
  // map the number of keys is judged first: two valid names are still refused for not being a
  // single key, while one misspelled key gets the same message as a misspelled string.
  const std::vector<Case> cases{
      {"iracing", "unknown variant `iracing`, " + kExpectedList},
      {"Assetto Corsa", "unknown variant `Assetto Corsa`, " + kExpectedList},
      {"AssettoCorsa", "unknown variant `AssettoCorsa`, " + kExpectedList},
      {"iRacing ", "unknown variant `iRacing `, " + kExpectedList},
      {0, "invalid type: integer `0`, expected string or map"},
      {true, "invalid type: boolean `true`, expected string or map"},
      {nullptr, "invalid type: null, expected string or map"},
      {json::array({"acc"}), "invalid type: sequence, expected string or map"},
      {json::object(), "invalid value: map, expected map with a single key"},
      {json{{"acc", nullptr}, {"iRacing", nullptr}}, "invalid value: map, expected map with a single key"},
      {json{{"ACC", nullptr}}, "unknown variant `ACC`, " + kExpectedList},
  };
  for (const auto& c : cases) {
    auto read = read_simulator_kind(c.value);
    ASSERT_FALSE(read) << c.value.dump();
    EXPECT_EQ(read.error(), c.message) << c.value.dump();
  }
}

// A map whose only key is the kind's name is read like the plain string, provided its value is
// null; the value 1 is refused.
TEST(SimulatorKind, GenericEnumFormIsAccepted) {
  EXPECT_EQ(read_simulator_kind(json{{"acc", nullptr}}), SimulatorKind::Acc);
  EXPECT_FALSE(read_simulator_kind(json{{"acc", 1}}));
}

}  // namespace
