// The bridge's records made from one published snapshot of the rFactor 2 plug-in's buffers.
// Pure functions: the adapter takes the snapshot under its lock and builds outside it.
#pragma once

#include <cstdint>

#include "dashvane/rfactor2/pages.hpp"
#include "sim_bridge/types.hpp"

namespace sim_bridge::rfactor2 {

// The records a getter gives before the first snapshot (or after the updater ended).
SimTelemetry rf2_empty_telemetry();
SessionInfo rf2_empty_session();
DriverInfo rf2_empty_driver();
extras::RFactor2 rf2_empty_extras();

// The first scoring vehicle marked as the player's, if any.
const dashvane::Rf2VehicleScoring* rf2_find_player_scoring(const dashvane::Rf2PageSnapshot& pages);

SimTelemetry rf2_build_telemetry(const dashvane::Rf2PageSnapshot& pages);
ExtendedTelemetry rf2_build_extended_telemetry(const dashvane::Rf2PageSnapshot& pages);
SessionInfo rf2_build_session(const dashvane::Rf2PageSnapshot& pages);
// The driver whose slot id is `car_idx`; the empty driver when none has it.
DriverInfo rf2_build_driver(const dashvane::Rf2PageSnapshot& pages, std::int32_t car_idx);
// The player's driver; without a player the empty driver marked as the player.
DriverInfo rf2_build_player(const dashvane::Rf2PageSnapshot& pages);
Standings rf2_build_standings(const dashvane::Rf2PageSnapshot& pages, std::uint64_t now_ms);
extras::RFactor2 rf2_build_extras(const dashvane::Rf2PageSnapshot& pages);

}  // namespace sim_bridge::rfactor2
