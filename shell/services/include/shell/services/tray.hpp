// The tray icon: a StatusNotifierItem of our own on the session bus, with its menu exported
// through libdbusmenu. Hosts call Activate on a left click and open the menu themselves.
//
// Under the GTK backend the bus is served by GTK's own main loop; otherwise a thread of its
// own runs a GLib main loop for it. Without a session bus or a tray host the icon is simply
// not seen: that is logged once, and told to the owner (on_host), who must then leave the user
// another way back to a window than the icon.
#pragma once

#include "shell/app.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shell::services {

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class State { pressed, released };
  Kind kind = Kind::click;
  Button button = Button::left;
  State state = State::released;
};

struct TrayConfig {
  std::string id;
  std::string title;               // the item's title (the application's name)
  std::vector<std::uint8_t> rgba;  // icon pixels, RGBA, width × height × 4 bytes
  unsigned width = 0, height = 0;
  std::vector<MenuItem> menu;
  std::string tooltip;
  // Called on the bus's thread; callers hand the work to the UI thread.
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
  // Whether a tray host shows the icon: called once when that is first known, then on every
  // change (a panel that starts, restarts or goes), on the bus's thread.
  std::function<void(bool host)> on_host;
};

class Tray {
 public:
  // Fails only on a configuration that cannot make an icon or a menu (an empty or repeated id,
  // pixels that do not fit the size); a missing bus or tray host is not a failure.
  static std::expected<std::shared_ptr<Tray>, std::string> create(TrayConfig config);
  ~Tray();

  const std::string& id() const;
  std::string tooltip() const;
  void set_tooltip(std::string text);
  // Changes the text of the menu's item `item_id` (shown as it is: an underscore is no mnemonic);
  // an id the menu does not have changes nothing.
  void set_menu_text(const std::string& item_id, std::string text);
  // The item's name on the bus ("org.kde.StatusNotifierItem-<pid>-<n>"); empty without a bus.
  // The name is taken, and the item registered with the host, only once its menu answers.
  std::string bus_name() const;
  // A tray host shows the icon now: a StatusNotifierWatcher took the item and says a host is
  // registered with it. False until that is known, and without a bus.
  bool has_host() const;

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The application's tray icons, found by id (managed state, made on first use).
void add_tray(App& app, std::shared_ptr<Tray> tray);
std::shared_ptr<Tray> tray_by_id(const App& app, std::string_view id);

}  // namespace shell::services
