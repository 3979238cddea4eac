/*
 * Defines two constant log targets, so that iRacing messages carry one of two names.
 */
#pragma once

#include "shell/log.hpp"

namespace sim_bridge::iracing {

inline constexpr shell::log::Target kLog{"sim_bridge::adapters::iracing"};
inline constexpr shell::log::Target kReaderLog{"sim_bridge::adapters::iracing::dashvane_adapter"};

}  // namespace sim_bridge::iracing
