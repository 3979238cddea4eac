// The "session-store" plug-in: the page's 37 commands over the session database.
#pragma once

#include "shell/plugin.hpp"

#include <string>

namespace session_store {

// The plug-in named "session-store". Its set-up registers the store's managed state (holding a
// copy of `source_name`, no database open yet); the first command that needs the database opens
// `$XDG_DATA_HOME/Kormo/sessions.db`.
shell::Plugin session_store_plugin(std::string source_name);

}  // namespace session_store
