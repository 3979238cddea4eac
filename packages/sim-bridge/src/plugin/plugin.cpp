#include "sim_bridge/plugin.hpp"

#include "plugin/commands.hpp"
#include "plugin/setup.hpp"
#include "sim_bridge/adapters.hpp"

#include "shell/app.hpp"

namespace sim_bridge {

AdapterFactories default_adapter_factories() {
  return {make_iracing_adapter, make_lmu_adapter, make_rfactor2_adapter, make_assetto_corsa_adapter};
}

shell::Plugin sim_bridge_plugin() {
  shell::Plugin plugin("sim-bridge");
  plugin.setup([](shell::App& app) -> std::expected<void, std::string> {
    auto state = app.runtime().block_on([] { return plugin_setup(default_adapter_factories()); });
    app.manage<ProviderState>(std::move(state));
    kPluginLog.info("sim-bridge plugin initialized");
    return {};
  });
  plugin.commands(bridge_command_table());
  return plugin;
}

}  // namespace sim_bridge
