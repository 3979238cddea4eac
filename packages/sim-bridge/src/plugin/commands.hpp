// The bridge's 22 commands. Each body reads its arguments, then works on the provider state
// under the registry's lock order; every failure of its own rejects with the BridgeError
// record, argument errors with the shell's text.
#pragma once

#include "sim_bridge/provider.hpp"

#include "shell/invoke.hpp"

#include <array>
#include <string_view>

namespace sim_bridge {

using CommandBody = shell::Reply (*)(shell::Invocation& inv, ProviderState& state);

struct BridgeCommand {
  std::string_view name;
  CommandBody body;
};

// In declaration order.
const std::array<BridgeCommand, 22>& bridge_commands();

// Runs one command's body; anything an adapter throws becomes an internal BridgeError instead of
// a bare text (the locks are released on the way out).
shell::Reply run_bridge_command(const BridgeCommand& command, shell::Invocation& inv, ProviderState& state);

// The commands as the plug-in serves them: each looks up the managed ProviderState first.
shell::CommandTable bridge_command_table();

}  // namespace sim_bridge
