// The bridge's records built from one snapshot of Assetto Corsa's pages, with the names that
// the game's content files give. Pure functions: the adapter supplies the snapshot, the
// descriptions and the set-up it found.
#pragma once

#include "adapters/assetto_corsa/content.hpp"
#include "dashvane/assetto_corsa/pages.hpp"
#include "sim_bridge/types.hpp"

#include <cstdint>
#include <optional>

namespace sim_bridge::assetto_corsa {

using dashvane::assetto_corsa::AcPageSnapshot;

// The game's pages describe the player's car alone; the bridge gives it this index.
inline constexpr std::int32_t kPlayerCarIdx = 0;

SimTelemetry ac_build_telemetry(const AcPageSnapshot& snapshot);
ExtendedTelemetry ac_build_extended_telemetry(const AcPageSnapshot& snapshot, const std::optional<AcSetupFile>& setup);
SessionInfo ac_build_session(const AcPageSnapshot& snapshot, const std::optional<AcTrackUi>& track);
Standings ac_build_standings(const AcPageSnapshot& snapshot, const std::optional<AcCarUi>& car, std::uint64_t now_ms);
// The player as a driver; `is_ai` is the one thing the standings and "get_driver" tell apart.
DriverInfo ac_player_driver(const AcPageSnapshot& snapshot, const std::optional<AcCarUi>& car, bool is_ai);
// Any other car: the game names nobody but the player, so the car is its index.
DriverInfo ac_other_driver(std::int32_t car_idx);
extras::AssettoCorsa ac_build_extras(const AcPageSnapshot& snapshot, const std::optional<AcSetupFile>& setup);

// The records a connected adapter gives before its first snapshot.
SimTelemetry ac_empty_telemetry();
ExtendedTelemetry ac_empty_extended_telemetry();
SessionInfo ac_empty_session();
Standings ac_empty_standings();
DriverInfo ac_empty_driver(bool is_player);
extras::AssettoCorsa ac_empty_extras();

}  // namespace sim_bridge::assetto_corsa
