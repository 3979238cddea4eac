// Every navigation and every new window that a view's page asks for passes here: the window only
// ever shows the app's own origin, an http(s) address goes to the system browser through the
// app's opener (within its scope), and anything else is refused (navigation.hpp decides which).
#pragma once

#include "shell/app.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace shell::gtk {

// `origin` is the app's, "<scheme>://localhost"; `label` names the view's window to the opener.
void apply_navigation_policy(WebKitWebView* view, App& app, std::string origin, std::string label);

}  // namespace shell::gtk
