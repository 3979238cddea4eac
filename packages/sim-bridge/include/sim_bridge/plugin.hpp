// The plug-in "sim-bridge": its set-up registers the adapters, its 22 commands answer the
// page's "plugin:sim-bridge|<command>" calls.
#pragma once

#include "shell/plugin.hpp"

namespace sim_bridge {

shell::Plugin sim_bridge_plugin();

}  // namespace sim_bridge
