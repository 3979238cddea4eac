// What an adapter offers that reads a game's pages and nothing more (no replay, camera, file,
// pit or message interface, no gaps): live telemetry at 60 a second with its extended record, the
// session, the standings with sector times, the drivers and their cars, and fuel figures.
// Assetto Corsa, rFactor 2 and Le Mans Ultimate each announce this record under their own name.
#pragma once

#include "sim_bridge/types.hpp"

#include <string>

namespace sim_bridge {

AdapterCapabilities page_reader_capabilities(SimulatorKind simulator, std::string adapter_name);

}  // namespace sim_bridge
