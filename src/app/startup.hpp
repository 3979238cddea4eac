// Start-up: the one place where the program is put together.
#pragma once

#include "shell/app.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

inline constexpr std::string_view kMinimizedArg = "--minimized";
inline constexpr std::string_view kWebServiceOriginVariable = "VANTOREL_WEB_SERVICE_ORIGIN";

// The web service origin of this run: the variable's value when set and not empty (it must be an
// origin), else the built-in one.
std::expected<std::string, std::string> web_service_origin_for_run(const char* variable);

// True when one argument is exactly "--minimized" (whole text, case-sensitive).
bool started_minimized(const std::vector<std::string>& args);

// "Vantorel - <name>", "Vantorel - Connected" or "Vantorel - Disconnected".
std::string tray_tooltip(bool connected, const std::optional<std::string>& device_name);

// Sets the tooltip and the menu's status line of tray icon "main-tray", when there is one;
// failures are not reported.
void set_tray_status(shell::App& app, bool connected, const std::optional<std::string>& device_name);

// The start-up sequence, with the desktop window's backend when this build has one (none: the
// loopback host serves alone); returns the event loop's exit code.
int run(int argc, char** argv, const shell::EmbeddedAssets& assets, shell::BackendFactory window);

}  // namespace vantorel
