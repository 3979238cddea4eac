// WebKit's WebDriver automation, for the tests that start the program for WebKitWebDriver.
#pragma once

#include "shell/app.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace shell::gtk {

// <prefix>AUTOMATION=1, set only by those tests: the web context then takes automation sessions
// (through the inspector server that WEBKIT_INSPECTOR_SERVER opens) and each one drives the main
// window's own view. Unset, a session that the driver asks for is refused by WebKit itself.
bool automation_requested(const AppNames& names);

// Lets sessions into `web_context`, each driving the view that `view_of("main")` gives.
void allow_automation(WebKitWebContext* web_context, const Context& context,
                      std::function<WebKitWebView*(const std::string& label)> view_of);

}  // namespace shell::gtk
