#include "app/desktop.hpp"

#include "app/startup.hpp"

#include "shell/log.hpp"
#include "shell/services/services.hpp"
#include "shell/try.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <thread>

namespace vantorel {

namespace {

// What the tray says of the device: its name as the page gave it, "Connected" when it gave none,
// or "Disconnected".
std::string tray_status(bool connected, const std::optional<std::string>& device_name) {
  if (!connected) return "Disconnected";
  return device_name.value_or("Connected");
}

// Window requests are posted to the UI thread by the shell; their outcome is not needed.
void bring_main_forward(shell::App& app) {
  if (!app.window_exists(kMainWindow)) return;
  app.show_window(kMainWindow);
  app.focus_window(kMainWindow);
}

// The scheme of a URL is case-insensitive; a link written "VANTOREL://" is redacted too.
bool is_deep_link(std::string_view text) {
  if (text.size() < kDeepLinkPrefix.size()) return false;
  for (std::size_t i = 0; i < kDeepLinkPrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != kDeepLinkPrefix[i]) return false;
  return true;
}

// "a=1&b" becomes "a=<redacted>&<redacted>": keys stay readable, and a piece without "=" may be
// a bare value.
std::string redact_query(std::string_view query) {
  std::string out;
  for (std::size_t start = 0;;) {
    const auto amp = query.find('&', start);
    const auto piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const auto eq = piece.find('=');
    out +=
        eq == std::string_view::npos ? std::string("<redacted>") : std::string(piece.substr(0, eq + 1)) + "<redacted>";
    if (amp == std::string_view::npos) return out;
    out += '&';
    start = amp + 1;
  }
}

}  // namespace

std::string redact_deep_link(std::string_view text) {
  if (!is_deep_link(text)) return std::string(text);
  const auto fragment = text.find('#');
  const auto before_fragment = text.substr(0, fragment);
  const auto query = before_fragment.find('?');
  std::string out(before_fragment.substr(0, query));
  if (query != std::string_view::npos) out += "?" + redact_query(before_fragment.substr(query + 1));
  if (fragment != std::string_view::npos) out += "#<redacted>";
  return out;
}

std::vector<shell::services::MenuItem> tray_menu() {
  return {
      {"status", tray_status_line(false, std::nullopt), false},
      {"sep", "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500", false},
      {"show", "Show Vantorel", true},
      {"quit", "Quit", true},
  };
}

std::string tray_tooltip(bool connected, const std::optional<std::string>& device_name) {
  return "Vantorel - " + tray_status(connected, device_name);
}

std::string tray_status_line(bool connected, const std::optional<std::string>& device_name) {
  const std::string status = tray_status(connected, device_name);
  // A dot alone would say nothing: a device with an empty name is still connected.
  return "\u25CF " + (status.empty() ? std::string("Connected") : status);
}

void set_tray_status(shell::App& app, bool connected, const std::optional<std::string>& device_name) {
  auto tray = shell::services::tray_by_id(app, kTrayId);
  if (!tray) return;
  tray->set_tooltip(tray_tooltip(connected, device_name));
  tray->set_menu_text("status", tray_status_line(connected, device_name));
}

std::expected<void, std::string> setup_app(shell::App& app, bool start_minimized) {
  const auto& context = app.context();
  shell::services::TrayConfig config;
  config.id = std::string(kTrayId);
  config.title = context.product_name;
  config.rgba = context.icon_rgba;
  config.width = context.icon_width;
  config.height = context.icon_height;
  config.menu = tray_menu();
  config.tooltip = tray_tooltip(false, std::nullopt);
  // The bus calls arrive on the bus's thread; the handlers run on the UI thread.
  config.on_menu = [&app](const std::string& id) { app.run_on_ui([&app, id] { handle_tray_menu_event(app, id); }); };
  config.on_icon = [&app](const shell::services::TrayIconEvent& e) {
    app.run_on_ui([&app, e] { handle_tray_icon_event(app, e); });
  };
  config.on_host = [&app](bool host) { app.run_on_ui([&app, host] { tray_host_changed(app, host); }); };
  auto tray = VANTOREL_TRY(shell::services::Tray::create(std::move(config)));
  shell::services::add_tray(app, std::move(tray));

  if (auto registered = shell::services::register_deep_link_schemes(app); !registered)
    log_deep_link_register_error(registered.error());

  if (start_minimized && app.window_exists(kMainWindow)) std::thread([&app] { hide_main_window_later(app); }).detach();
  return {};
}

void log_deep_link_register_error(const std::string& error) {
  kDesktopLog.warn("Failed to register deep link scheme: {}", error);
}

void hide_main_window_later(shell::App& app) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  app.run_on_ui([&app] { put_window_away(app, kMainWindow); });
}

void hide_on_close_request(shell::App& app, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::close_requested) return;
  // The exit takes the window with it; the close is not the toolkit's to carry out.
  event.prevent_close = true;
  // Asked at each request: a host that starts later (or goes) changes the answer from then on.
  const bool shown = tray_shown(app);
  // Until the page has told its choice (or in an app built without it), closing hides in the tray.
  const auto choice = app.state<CloseToTray>();
  if ((!choice || choice->chosen) && shown) {
    app.hide_window(event.window);
    return;
  }
  // Minimised instead, a window may have no taskbar to come back from (openbox, GNOME without its
  // extension): the one way out that is always there is that closing quits.
  kTrayHostLog.info("Window {} closed: quitting ({})", event.window,
                    shown ? "minimize to tray is off" : "no tray shows the Vantorel icon");
  app.exit(0);
}

void set_close_to_tray(CloseToTray& choice, bool to_tray) {
  if (choice.chosen.exchange(to_tray) != to_tray)
    kTrayHostLog.info("Closing the window {}", to_tray ? "hides it in the tray" : "quits Vantorel");
}

bool tray_shown(const shell::App& app) {
  const auto tray = shell::services::tray_by_id(app, kTrayId);
  return tray && tray->has_host();
}

void put_window_away(shell::App& app, std::string_view label) {
  if (tray_shown(app))
    app.hide_window(label);
  else
    app.minimize_window(label);
}

void tray_host_changed(shell::App& app, bool host) {
  if (host) {
    kTrayHostLog.info("A tray shows the Vantorel icon");
    return;
  }
  // In a browser the tab is the window: closing it quits nothing, and nothing is ever minimised.
  if (!app.desktop_windows()) {
    kTrayHostLog.debug("No tray shows the Vantorel icon; the page is in a browser, where that changes nothing");
    return;
  }
  kTrayHostLog.warn(
      "No tray shows the Vantorel icon (this desktop runs no StatusNotifier host): closing the window "
      "quits Vantorel, and a --minimized start leaves it minimised");
  if (app.window_exists(kMainWindow) && !app.window_visible(kMainWindow)) app.minimize_window(kMainWindow);
}

void handle_tray_menu_event(shell::App& app, const std::string& item_id) {
  if (item_id == "show")
    bring_main_forward(app);
  else if (item_id == "quit")
    app.exit(0);
}

void handle_tray_icon_event(shell::App& app, const shell::services::TrayIconEvent& event) {
  using E = shell::services::TrayIconEvent;
  if (event.kind == E::Kind::click && event.button == E::Button::left && event.state == E::State::released)
    bring_main_forward(app);
}

void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string&) {
  // A link's query can hold a one-time sign-in code: the log shows its keys, not its values.
  std::vector<std::string> shown;
  for (const auto& arg : args) shown.push_back(redact_deep_link(arg));
  kDesktopLog.info("Single instance callback triggered with argv: {}", shown);
  for (const auto& arg : args) {
    if (!arg.starts_with(kDeepLinkPrefix)) continue;
    kDesktopLog.info("Deep link found in argv: {}", redact_deep_link(arg));
    // The link reaches the page as a text; nothing here opens or runs it.
    app.emit("deep-link-received", shell::json(arg));
  }
  if (!app.window_exists(kMainWindow)) return;
  // Focus, then show: the shell's show also restores a minimised window (unminimise).
  app.focus_window(kMainWindow);
  app.show_window(kMainWindow);
}

}  // namespace vantorel
