/*
 * Fills a new provider from the given factories, holding its write lock until the function
 * returns.
 */
#include "plugin/setup.hpp"

namespace sim_bridge {

std::shared_ptr<ProviderState> plugin_setup(const AdapterFactories& factories) {
  auto state = std::make_shared<ProviderState>();
  auto provider = state->write();
  // Order counts: with several adapters connected, activate_connected picks the first registered,
  // so iRacing goes ahead of the rest.
  provider->register_iracing(factories.iracing());
  kPluginLog.info("Registered iRacing adapter");
  provider->register_adapter(factories.lmu());
  kPluginLog.info("Registered Le Mans Ultimate adapter (native)");
  provider->register_adapter(factories.rfactor2());
  kPluginLog.info("Registered rFactor 2 adapter");
  provider->register_adapter(factories.assetto_corsa());
  kPluginLog.info("Registered Assetto Corsa adapter");
  return state;
}

}  // namespace sim_bridge
