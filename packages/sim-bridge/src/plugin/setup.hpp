// Building the registry: the four adapters in their fixed order, iRacing also as the typed
// handle of the replay and camera commands.
#pragma once

#include "sim_bridge/provider.hpp"

#include "shell/log.hpp"

#include <functional>
#include <memory>

namespace sim_bridge {

inline constexpr shell::log::Target kPluginLog{"sim_bridge::plugin"};

struct AdapterFactories {
  std::function<std::shared_ptr<IRacingSimAdapter>()> iracing;
  std::function<std::shared_ptr<SimAdapter>()> lmu;
  std::function<std::shared_ptr<SimAdapter>()> rfactor2;
  std::function<std::shared_ptr<SimAdapter>()> assetto_corsa;
};

// The real adapters (sim_bridge/adapters.hpp).
AdapterFactories default_adapter_factories();

// A new provider with no active adapter and the four adapters registered, each logged.
std::shared_ptr<ProviderState> plugin_setup(const AdapterFactories& factories);

}  // namespace sim_bridge
