#include "app/desktop.hpp"
#include "app/startup.hpp"
#include "commands/bodies.hpp"

#include <algorithm>

namespace vantorel::commands {

shell::Reply update_tray_status(shell::App& app, bool connected, const std::optional<std::string>& device_name) {
  set_tray_status(app, connected, device_name);
  return shell::json(nullptr);
}

// Read from the process's arguments again rather than from start-up's flag, so the answer holds
// whoever asks.
shell::Reply check_started_minimized(shell::App& app) {
  const auto& args = app.args();
  return shell::json(std::find(args.begin(), args.end(), std::string(kMinimizedArg)) != args.end());
}

shell::Reply set_close_to_tray(CloseToTray& choice, bool enabled) {
  vantorel::set_close_to_tray(choice, enabled);
  return shell::json(nullptr);
}

// Null in a browser, where closing the tab quits nothing whether a tray shows the icon or not.
shell::Reply check_tray_shown(const shell::App& app) {
  return app.desktop_windows() ? shell::json(tray_shown(app)) : shell::json(nullptr);
}

}  // namespace vantorel::commands
