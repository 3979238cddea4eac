// The desktop window: GtkApplication + WebKitGTK, with the app's page served from its URI scheme.
// Its own library (shell_gtk), which only the program links: no suite or tool built on the shell
// loads GTK and WebKit, some 150 shared libraries, at each of its starts.
#pragma once

#include "shell/app.hpp"

namespace shell::gtk {

BackendFactory backend();

}  // namespace shell::gtk
