#include "sim_bridge/simulator_kind.hpp"

#include <vector>

namespace sim_bridge {

namespace {

struct Names {
  std::string_view json, debug, display;
};

// Indexed by the enum's value.
constexpr std::array<Names, 10> kNames{{
    {"iRacing", "IRacing", "iRacing"},
    {"leMansUltimate", "LeMansUltimate", "Le Mans Ultimate"},
    {"assettoCorsa", "AssettoCorsa", "Assetto Corsa"},
    {"acc", "Acc", "Assetto Corsa Competizione"},
    {"rFactor2", "RFactor2", "rFactor 2"},
    {"automobilista2", "Automobilista2", "Automobilista 2"},
    {"dirtRally2", "DirtRally2", "Dirt Rally 2.0"},
    {"raceRoom", "RaceRoom", "RaceRoom Racing Experience"},
    {"beamNG", "BeamNG", "BeamNG.drive"},
    {"unknown", "Unknown", "Unknown"},
}};

const Names& names_of(SimulatorKind kind) {
  auto i = static_cast<std::size_t>(kind);
  return kNames[i < kNames.size() ? i : kNames.size() - 1];
}

std::expected<SimulatorKind, std::string> from_name(std::string_view text) {
  for (auto kind : kAllSimulators)
    if (names_of(kind).json == text) return kind;
  std::vector<std::string_view> expected;
  for (const auto& n : kNames) expected.push_back(n.json);
  return std::unexpected(shell::unknown_variant(text, expected));
}

}  // namespace

std::string_view json_name(SimulatorKind kind) { return names_of(kind).json; }
std::string_view debug_name(SimulatorKind kind) { return names_of(kind).debug; }
std::string_view display_name(SimulatorKind kind) { return names_of(kind).display; }

shell::json to_json(SimulatorKind kind) { return std::string(json_name(kind)); }

std::expected<SimulatorKind, std::string> read_simulator_kind(const shell::json& value) {
  return shell::read_unit_variant<SimulatorKind>(value, from_name);
}

}  // namespace sim_bridge
