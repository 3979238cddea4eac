// The application: builder, managed state, windows, events, and dispatch of the page's calls.
#pragma once

#include "shell/acl.hpp"
#include "shell/assets.hpp"
#include "shell/channel.hpp"
#include "shell/invoke.hpp"
#include "shell/json.hpp"
#include "shell/log.hpp"
#include "shell/plugin.hpp"
#include "shell/runtime.hpp"
#include "shell/state.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <vector>

namespace shell {

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool focus = true;
  bool visible = true;
  // What the window and its view draw before the page's first frame ("#rrggbb"; empty: the
  // toolkit's own), so a dark page does not open on a light window.
  std::string background_color;
  // "dark" or "light": the toolkit's own parts of the window (its choice lists' menus, its
  // notices) are drawn in that variant of the desktop's theme; empty: as the desktop says.
  std::string theme;
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
};

// "0.4.48", "1.2.3-beta.1+abc": three dot-separated numbers, then "-pre" and "+build".
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  std::string version;
  SemVer semver;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The names by which the app is known outside the process. The shell uses these and no name of
// its own; the defaults are for the shell's own suites.
struct AppNames {
  std::string uri_scheme = "shell-app";          // the page's origin is "<uri_scheme>://localhost"
  std::string js_global = "__shell";             // the page's bridge object, window.<js_global>
  std::string message_handler = "shell";         // the web view's script message handler
  std::filesystem::path data_folder;             // the app's data; the web view's storage below it
  std::string env_prefix = "SHELL_";             // <prefix>BACKEND, <prefix>LOOPBACK_PORT
  std::string client_header = "X-Shell-Client";  // the loopback request header naming a client
};

// The window's own notice when its page ended twice in a short time and cannot be drawn; the
// button's text may mark its access key with "_".
struct PageFailedNotice {
  std::string title;
  std::string text;
  std::string button;
};

// What the built-in configuration gives the shell.
struct Context {
  AppNames names;
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<WindowConfig> windows;
  std::shared_ptr<const Acl> acl;        // null: every plug-in call is allowed
  std::shared_ptr<const Assets> assets;  // null: nothing is served
  std::string content_security_policy;   // empty: no policy header
  bool freeze_prototype = false;
  std::string dev_url;                  // the front end's development server (development builds only)
  std::vector<std::string> icon_files;  // packaging icons, relative to the configuration folder
  PackageInfo package;
  json plugins = json::object();          // per-plug-in settings by name
  std::vector<std::string> init_scripts;  // injected into every page before its own scripts
  std::vector<std::uint8_t> icon_rgba;    // default window icon (RGBA)
  unsigned icon_width = 0, icon_height = 0;
  // The notice in each language a page may declare in its <html lang> ("de"; "pt" also serves
  // "pt-BR"); a page in another language, or none, gets "en", else the shell's own English.
  std::map<std::string, PageFailedNotice, std::less<>> page_failed_notices;
};

struct WindowEvent {
  enum class Kind { close_requested, destroyed, focused, unfocused };
  Kind kind;
  std::string window;
  bool prevent_close = false;  // set by a handler of close_requested to keep the window
};

class App;

// A window and web view host: GTK, or the loopback host that serves the same app to a browser.
class Backend : public MessageSink {
 public:
  // Runs the event loop on the calling thread; `ready` runs on it once the windows exist.
  virtual int run(std::function<void()> ready) = 0;
  virtual void post(std::function<void()> task) = 0;
  virtual void exit(int code) = 0;
  virtual bool window_exists(std::string_view label) const = 0;
  virtual bool window_visible(std::string_view label) const = 0;
  virtual void show_window(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  // Shows the window minimised (iconified): on the desktop's taskbar or dock, not on screen.
  virtual void minimize_window(std::string_view label) = 0;
  virtual void focus_window(std::string_view label) = 0;
  virtual void set_title(std::string_view label, const std::string& title) = 0;
  virtual void emit(std::string_view event, const json& payload) = 0;
  // False where the pages live in a browser's tabs (the loopback host): no window of the app's
  // own is there to close, hide in a tray or minimise.
  virtual bool desktop_windows() const { return true; }
};

using BackendFactory = std::function<std::unique_ptr<Backend>(App&)>;

class App {
 public:
  using SetupHook = std::function<std::expected<void, std::string>(App&)>;
  using WindowEventHandler = std::function<void(App&, WindowEvent&)>;
  using InvokeHandler = std::function<bool(Invocation&&)>;

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  template <class T>
  std::shared_ptr<T> state() const {
    return state_.get<T>();
  }
  // One object per type; a second one is a fatal error.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    if (!state_.manage<T>(std::move(value))) fatal(std::string("state already managed for type ") + typeid(T).name());
  }

  Runtime& runtime() { return runtime_; }
  const Context& context() const { return context_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::vector<Plugin>& plugins() const { return plugins_; }

  // The page's call: checked against the ACL, then handed to a plug-in or the app's handler.
  // Must be called on the user-interface thread.
  void invoke(Invocation inv);
  // Several calls, each invoked (as invoke() does) once the one before it has answered; `done`
  // gets their answers in the calls' order, each {"ok": value} or {"error": value}. A refused or
  // failing call does not stop the ones after it. Called on the user-interface thread; the calls
  // after the first are made on the thread that answered the one before, and `done` runs on the
  // thread that answered the last.
  void invoke_in_order(std::vector<Invocation> calls, std::function<void(json answers)> done);
  // The ACL's refusal text for a "plugin:<name>|<command>" call from `window`, if it is refused.
  std::optional<std::string> refusal(std::string_view name, std::string_view window) const;

  bool window_exists(std::string_view label) const;
  bool window_visible(std::string_view label) const;
  bool desktop_windows() const;
  void show_window(std::string_view label);
  void hide_window(std::string_view label);
  void minimize_window(std::string_view label);
  void focus_window(std::string_view label);
  void set_window_title(std::string_view label, const std::string& title);
  std::string window_title(std::string_view label) const;
  void emit(std::string_view event, const json& payload);
  std::weak_ptr<MessageSink> sink() const;

  // Runs `task` on the user-interface thread (at once when already there).
  void run_on_ui(std::function<void()> task);
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_.load(); }
  void exit(int code);

  // Called by a backend for every window event.
  void window_event(WindowEvent& event);

  // Runs the event loop on the calling thread (it becomes the UI thread) and gives its exit code.
  int run();

 private:
  friend class Builder;
  App() = default;

  StateMap state_;
  Context context_;
  std::vector<std::string> args_;
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  std::vector<WindowEventHandler> window_handlers_;
  InvokeHandler invoke_handler_;
  BackendFactory backend_factory_;
  BackendFactory window_factory_;
  std::shared_ptr<Backend> backend_;
  std::atomic<std::thread::id> ui_thread_{};
  mutable std::mutex titles_mutex_;  // guards titles_
  std::map<std::string, std::string, std::less<>> titles_;
  // Last, so it is destroyed first: its tasks use the state, the plug-ins and the backend, and a
  // task may still be running (or queued) when the app goes.
  Runtime runtime_;
};

// The shell's own plug-ins ("app", "event", "window"); the builder registers them.
std::vector<Plugin> core_plugins();

class Builder {
 public:
  Builder();
  Builder& args(std::vector<std::string> argv);
  Builder& plugin(Plugin plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    app_->manage<T>(std::move(value));
    return *this;
  }
  Builder& setup(App::SetupHook hook);
  Builder& on_window_event(App::WindowEventHandler handler);
  Builder& invoke_handler(App::InvokeHandler handler);
  // Default: the backend chosen from the environment (see choose_backend).
  Builder& backend(BackendFactory factory);
  // The desktop window's backend (shell/gtk.hpp) for choose_backend; none: the loopback host.
  Builder& window(BackendFactory factory);

  // Runs each plug-in's set-up in registration order; the first failure is returned.
  std::expected<std::unique_ptr<App>, std::string> build(Context context);

 private:
  std::unique_ptr<App> app_;
};

// <prefix>BACKEND=loopback (or no display) picks the loopback host, else the window when there
// is one; the prefix is the app's (AppNames::env_prefix).
BackendFactory choose_backend(const AppNames& names, const BackendFactory& window);

// Looks up managed state for a command, with the text the front end expects when it is missing.
template <class T>
std::expected<std::shared_ptr<T>, json> arg_state(const Invocation& inv, std::string_view key) {
  if (inv.app)
    if (auto s = inv.app->state<T>()) return s;
  return std::unexpected(json("state not managed for field `" + std::string(key) + "` on command `" + inv.command +
                              "`. You must call `.manage()` before using this command"));
}

}  // namespace shell
