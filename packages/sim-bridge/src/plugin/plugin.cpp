#include "sim_bridge/plugin.hpp"

#include "plugin/commands.hpp"
#include "plugin/setup.hpp"
#include "sim_bridge/adapters.hpp"

#include "shell/app.hpp"

namespace sim_bridge {

AdapterFactories default_adapter_factories() {
  return {make_iracing_adapter, make_lmu_adapter, make_rfactor2_adapter, make_assetto_corsa_adapter};
}

namespace {

// Runs while the app is built, on the building thread, which waits for the registration.
std::expected<void, std::string> run_plugin_setup(shell::App& app) {
  auto state = app.runtime().block_on([] { return plugin_setup(default_adapter_factories()); });
  app.manage<ProviderState>(std::move(state));
  kPluginLog.info("sim-bridge plugin initialized");
  return {};
}

// Matches the name only; the command runs as its own task.
bool sim_bridge_invoke_handler(shell::Invocation&& inv) {
  static const shell::CommandTable table = bridge_command_table();
  return table.dispatch(std::move(inv));
}

}  // namespace

shell::Plugin sim_bridge_plugin() {
  shell::Plugin plugin("sim-bridge");
  plugin.setup(run_plugin_setup);
  plugin.handler(sim_bridge_invoke_handler);
  return plugin;
}

}  // namespace sim_bridge
