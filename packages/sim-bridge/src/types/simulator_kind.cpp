/*
 * Gives each simulator its names and reads one back from JSON. The debug and display names come
 * from a table indexed by the enum's value, while the JSON name comes from the enum's own texts,
 * which reading uses as well.
 */
#include "sim_bridge/simulator_kind.hpp"

#include "shell/record.hpp"

namespace sim_bridge {

namespace {

struct Names {
  std::string_view debug, display;
};

// Indexed by the enum's value; the JSON names are the enum's texts (simulator_kind.hpp).
constexpr std::array<Names, 10> kNames{{
    {"IRacing", "iRacing"},
    {"LeMansUltimate", "Le Mans Ultimate"},
    {"AssettoCorsa", "Assetto Corsa"},
    {"Acc", "Assetto Corsa Competizione"},
    {"RFactor2", "rFactor 2"},
    {"Automobilista2", "Automobilista 2"},
    {"DirtRally2", "Dirt Rally 2.0"},
    {"RaceRoom", "RaceRoom Racing Experience"},
    {"BeamNG", "BeamNG.drive"},
    {"Unknown", "Unknown"},
}};

const Names& names_of(SimulatorKind kind) {
  auto i = static_cast<std::size_t>(kind);
  // A value of 10 or more falls back to the last row, "Unknown".
  return kNames[i < kNames.size() ? i : kNames.size() - 1];
}

}  // namespace

std::string_view json_name(SimulatorKind kind) { return shell::json_enum_text(kind); }
std::string_view debug_name(SimulatorKind kind) { return names_of(kind).debug; }
std::string_view display_name(SimulatorKind kind) { return names_of(kind).display; }

shell::json to_json(SimulatorKind kind) { return std::string(json_name(kind)); }

// Takes a plain string or the map form of a variant without data, such as {"acc": null}.
std::expected<SimulatorKind, std::string> read_simulator_kind(const shell::json& value) {
  return shell::read_unit_variant<SimulatorKind>(value, shell::enum_from_json_text<SimulatorKind>);
}

}  // namespace sim_bridge
