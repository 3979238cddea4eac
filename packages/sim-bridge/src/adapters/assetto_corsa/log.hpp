// The log target of the Assetto Corsa adapter.
#pragma once

#include "shell/log.hpp"

namespace sim_bridge::assetto_corsa {

inline constexpr shell::log::Target kLog{"sim_bridge::adapters::assetto_corsa"};

}  // namespace sim_bridge::assetto_corsa
