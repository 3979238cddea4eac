// The bridge's name for a racing simulator, with its three texts: the JSON name (records and
// arguments), the debug name (log lines and error texts) and the display name (texts for the
// user). A type of its own, distinct from the session store's simulator.
#pragma once

#include "shell/json.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace sim_bridge {

enum class SimulatorKind : std::uint8_t {
  IRacing,
  LeMansUltimate,
  AssettoCorsa,
  Acc,
  RFactor2,
  Automobilista2,
  DirtRally2,
  RaceRoom,
  BeamNG,
  Unknown,
};

inline constexpr std::array<SimulatorKind, 10> kAllSimulators{
    SimulatorKind::IRacing,  SimulatorKind::LeMansUltimate, SimulatorKind::AssettoCorsa, SimulatorKind::Acc,
    SimulatorKind::RFactor2, SimulatorKind::Automobilista2, SimulatorKind::DirtRally2,   SimulatorKind::RaceRoom,
    SimulatorKind::BeamNG,   SimulatorKind::Unknown,
};

std::string_view json_name(SimulatorKind kind);     // "iRacing", "leMansUltimate", ...
std::string_view debug_name(SimulatorKind kind);    // "IRacing", "LeMansUltimate", ...
std::string_view display_name(SimulatorKind kind);  // "iRacing", "Le Mans Ultimate", ...

shell::json to_json(SimulatorKind kind);
// A JSON string equal to one of the ten JSON names (exact, case-sensitive), or the generic
// enum form {"<name>": null}; anything else gives the reader's message.
std::expected<SimulatorKind, std::string> read_simulator_kind(const shell::json& value);

}  // namespace sim_bridge

// The JSON names, in the enum's order; a value outside them is written as "unknown".
template <>
struct shell::EnumText<sim_bridge::SimulatorKind> {
  using E = sim_bridge::SimulatorKind;
  static constexpr std::string_view name = "SimulatorKind";
  static constexpr E fallback = E::Unknown;
  static constexpr std::array<std::pair<E, std::string_view>, 10> values{{
      {E::IRacing, "iRacing"},
      {E::LeMansUltimate, "leMansUltimate"},
      {E::AssettoCorsa, "assettoCorsa"},
      {E::Acc, "acc"},
      {E::RFactor2, "rFactor2"},
      {E::Automobilista2, "automobilista2"},
      {E::DirtRally2, "dirtRally2"},
      {E::RaceRoom, "raceRoom"},
      {E::BeamNG, "beamNG"},
      {E::Unknown, "unknown"},
  }};
};

template <>
struct shell::Readable<sim_bridge::SimulatorKind> {
  static std::expected<sim_bridge::SimulatorKind, std::string> read(const shell::json& v) {
    return sim_bridge::read_simulator_kind(v);
  }
};

// Log lines show a kind by its debug name.
template <>
struct fmt::formatter<sim_bridge::SimulatorKind> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(sim_bridge::SimulatorKind kind, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(sim_bridge::debug_name(kind), ctx);
  }
};
