// The app's own commands: the handler the shell calls for every name without "plugin:".
#pragma once

#include "shell/app.hpp"

#include <string>
#include <vector>

namespace vantorel::commands {

// The table of the app commands; each reads its inputs in order, then runs its body.
const shell::CommandTable& app_command_table();

// Returns false for any name that is not one of them (the shell then answers "Command <name>
// not found").
bool app_invoke_handler(shell::Invocation&& inv);

}  // namespace vantorel::commands
