// The program's desktop life: the tray icon and its menu, close to tray, start minimised, and
// the running instance's answer to a second start.
#pragma once

#include "shell/app.hpp"
#include "shell/log.hpp"
#include "shell/services/tray.hpp"

#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {

// The log target of the desktop program's start and its window.
inline constexpr shell::log::Target kDesktopLog{"desktop_vantorel"};
// Whether a tray shows the icon, and the user's choice, decide what closing the window does: said
// at the default level, where a user who finds no icon and no window reads why.
inline constexpr shell::log::Target kTrayHostLog{"vantorel_lib::tray"};

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kDeepLinkPrefix = "vantorel://";

// The set-up hook: tray icon "main-tray" with its menu, the deep-link scheme, and the delayed
// hide of window "main" when started with "--minimized".
std::expected<void, std::string> setup_app(shell::App& app, bool start_minimized);

void log_deep_link_register_error(const std::string& error);

// Sleeps 500 ms, then puts window "main" away; runs on a thread of its own.
void hide_main_window_later(shell::App& app);

// A close request of any window: the window is hidden in the tray when the user chose so and a
// tray shows the icon; otherwise the program ends, as the tray's Quit ends it. The close itself
// is cancelled either way.
void hide_on_close_request(shell::App& app, shell::WindowEvent& event);

// The user's choice of closing to the tray ("Minimize to tray when closed"), which the page tells
// at its start and at every change (on the task pool) and each close request reads (on the
// user-interface thread); until then closing hides in the tray where one shows it. Managed state,
// which start-up makes.
struct CloseToTray {
  std::atomic<bool> chosen{true};
};
void set_close_to_tray(CloseToTray& choice, bool to_tray);

// A tray host shows the program's icon now.
bool tray_shown(const shell::App& app);

// A window put away (a --minimized start) goes to the tray while a tray host shows the icon, and
// is minimised otherwise: hidden with no icon, the program would run on with no way back to it.
void put_window_away(shell::App& app, std::string_view label);

// The tray's host came or went: said in the log, and a window hidden in a tray that is gone is
// minimised, so it can be found again.
void tray_host_changed(shell::App& app, bool host);

void handle_tray_menu_event(shell::App& app, const std::string& item_id);
void handle_tray_icon_event(shell::App& app, const shell::services::TrayIconEvent& event);

// The single-instance callback: forwards each "vantorel://" argument as "deep-link-received"
// (data only: nothing opens or runs it) and brings window "main" forward.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

// A "vantorel://" link as the log shows it: each query value and any fragment replaced by
// "<redacted>" ("vantorel://auth/callback?cdToken=<redacted>"); other texts unchanged.
std::string redact_deep_link(std::string_view text);

// The tray's menu, in order.
std::vector<shell::services::MenuItem> tray_menu();

// The menu's status line, which follows the device as the tooltip does: "● <name>", "● Connected"
// (no name, or an empty one) or "● Disconnected".
std::string tray_status_line(bool connected, const std::optional<std::string>& device_name);

}  // namespace vantorel
