// The desktop window: GtkApplication + WebKitGTK. The app's page is served from the app's custom
// URI scheme; the page's calls arrive through the app's script message handler, and every answer,
// event and channel message goes back as a script that calls the page's bridge object (the names
// are the app's, AppNames). This file holds the app's life (its loop, its signals, the tasks posted
// to it) and its windows; what each window does lives beside it, one job a file.
//
// Nothing is ever handed to WebKit as a JavaScript value. WebKit reads a value given to it in the
// UI process (a script message reply) inside its own JavaScript context, a process-wide one that
// it drops after ten seconds of disuse and makes anew. A value from any other context, one of ours
// or one of WebKit's held past that, is then read by a second virtual machine: its strings enter
// that machine's atom table and are freed by their own, and the next equal string found there is
// freed again ("pas panic: ... Alloc bit not set"). A script is UTF-8 text that WebKit copies.
#include "shell/gtk.hpp"

#include "gtk/app_window.hpp"
#include "gtk/automation.hpp"
#include "gtk/calls.hpp"
#include "gtk/context_menu.hpp"
#include "gtk/language.hpp"
#include "gtk/navigation_policy.hpp"
#include "gtk/page_end.hpp"
#include "gtk/page_failure.hpp"
#include "gtk/page_scripts.hpp"
#include "gtk/scheme_server.hpp"
#include "gtk/signals.hpp"
#include "gtk/visibility.hpp"
#include "gtk/window_log.hpp"
#include "shell/app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

namespace shell::gtk {
namespace {

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(App& app)
      : app_(app),
        scheme_(app.context().names.uri_scheme),
        origin_(scheme_ + "://localhost"),
        bridge_("window." + app.context().names.js_global),
        automation_(automation_requested(app.context().names)) {}

  int run(std::function<void()> ready) override {
    ready_ = std::move(ready);
    // Uniqueness is the single-instance service's job, not GApplication's.
    gtk_app_ = gtk_application_new(app_.context().identifier.empty() ? nullptr : app_.context().identifier.c_str(),
                                   G_APPLICATION_NON_UNIQUE);
    connect<void(GApplication*)>(gtk_app_, "activate", [this](GApplication*) { activate(); });
    // A desktop session ends its programs with SIGTERM (and a terminal with SIGINT): leave the
    // loop as the tray's Quit does, so the program ends with its log flushed and status 0.
    for (int signal : {SIGTERM, SIGINT}) {
      g_unix_signal_add(
          signal,
          +[](gpointer self) -> gboolean {
            kLog.info("quitting on a termination signal");
            static_cast<GtkBackend*>(self)->exit(0);
            return G_SOURCE_CONTINUE;
          },
          this);
    }
    int status = g_application_run(G_APPLICATION(gtk_app_), 0, nullptr);
    return exit_code_.load() >= 0 ? exit_code_.load() : status;
  }

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(queue_mutex_);
      queue_.push_back(std::move(task));
      if (drain_scheduled_) return;
      drain_scheduled_ = true;
    }
    // One idle source drains the queue in order, so tasks run in the order they were posted.
    g_main_context_invoke(
        nullptr,
        +[](gpointer self) -> gboolean {
          static_cast<GtkBackend*>(self)->drain();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void exit(int code) override {
    exit_code_ = code;
    post([this] { g_application_quit(G_APPLICATION(gtk_app_)); });
  }

  bool window_exists(std::string_view label) const override {
    std::lock_guard lock(windows_mutex_);
    return windows_.contains(std::string(label));
  }
  bool window_visible(std::string_view label) const override {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(std::string(label));
    return it != windows_.end() && it->second.seen.visible;
  }
  void show_window(std::string_view label) override {
    with_window(label, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  }
  void hide_window(std::string_view label) override {
    with_window(label, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
  }
  void minimize_window(std::string_view label) override {
    // Iconified before it is shown, a hidden window maps straight onto the taskbar.
    with_window(label, [](GtkWindow* w) {
      gtk_window_iconify(w);
      gtk_widget_show(GTK_WIDGET(w));
    });
  }
  void focus_window(std::string_view label) override {
    with_window(label, [](GtkWindow* w) { gtk_window_present(w); });
  }

  void set_title(std::string_view label, const std::string& title) override {
    with_window(label, [title](GtkWindow* w) { gtk_window_set_title(w, title.c_str()); });
  }

  void emit(std::string_view event, const json& payload) override {
    const std::string script = event_script(bridge_, event, payload);
    post([this, script] {
      std::lock_guard lock(windows_mutex_);
      for (auto& [label, w] : windows_) queue_script(label, w, script);
    });
  }

  bool deliver(const std::string& webview, std::uint32_t channel, std::string_view message) override {
    if (!window_exists(webview)) return false;
    send_script(webview, channel_script(bridge_, channel, message), channel);
    return true;
  }

 private:
  struct Window {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    Visibility seen;
    ScriptQueue scripts;  // UI thread only
    // The page's web process ended and it was not loaded again: the window shows a notice.
    GtkWidget* notice = nullptr;
    // The language the page last said it reads in (its <html lang>); empty while it said none.
    std::string language;
  };

  void activate() {
    const auto data = (app_.context().names.data_folder / "webview").string();
    auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                    (data + "/cache").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    if (automation_)
      allow_automation(context_, app_.context(), [this](const std::string& label) { return view_of(label); });
    serve_scheme(context_, scheme_, app_.context().assets);
    prefer_theme(app_.context().windows);
    for (const auto& config : app_.context().windows) create_window(config);
    ready_();
  }

  void create_window(const WindowConfig& config) {
    const std::string label = config.label;
    auto* content = new_content(app_.context().init_scripts);
    const auto& handler = app_.context().names.message_handler;
    receive_messages(content, handler, [this, label](const char* text) { on_message(label, text ? text : ""); });
    const auto language_handler = handler + "-language";
    receive_messages(content, language_handler, [this, label](const char* text) {
      if (text) on_language(label, text);
    });
    add_script(content, language_script(language_handler).c_str(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);

    auto* view = new_view(context_, content, automation_, label);
    auto* window = new_window(gtk_app_, view, config, app_.context());
    connect<gboolean(GtkWidget*, GdkEvent*)>(window, "delete-event", [this, label](GtkWidget*, GdkEvent*) -> gboolean {
      WindowEvent event{WindowEvent::Kind::close_requested, label};
      app_.window_event(event);
      return event.prevent_close;
    });
    watch_visibility(window, [this, label](Seen fact, bool value) { window_changed(label, fact, value); });
    {
      std::lock_guard lock(windows_mutex_);
      windows_[label] = Window{window, view, Visibility{config.visible}};
    }
    log_page_loads(view);
    apply_navigation_policy(view, app_, origin_, label);
    reload_when_page_ends(view, label, [this, label] { show_page_failed(label); });
    trim_context_menus(view);
    kLog.debug("window {}: \"{}\" {}x{}", label, config.title, config.width, config.height);
    const std::string url = origin_ + "/" + config.url;
    webkit_web_view_load_uri(view, url.c_str());
    if (config.visible)
      gtk_widget_show_all(GTK_WIDGET(window));
    else
      gtk_widget_show(GTK_WIDGET(view));
  }

  WebKitWebView* view_of(const std::string& label) const {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.view;
  }

  void on_message(const std::string& window, std::string_view text) {
    answer_page_message(app_, window, text, [this, window](const json& id, json answer) {
      send_script(window, reply_script(bridge_, id, answer));
    });
  }

  void on_language(const std::string& label, std::string_view said) {
    auto language = page_language(said);
    if (!language) return;
    kLog.debug("window {}: its page says it reads in \"{}\"", label, *language);
    std::lock_guard lock(windows_mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second.language = std::move(*language);
  }

  // The page's web process ended again soon after it was loaded again: the view gives way to a
  // notice of the window's own, in the language the page last read in.
  void show_page_failed(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.notice) return;
    Window& w = it->second;
    w.scripts.drop();
    const auto& texts = notice_in(app_.context().page_failed_notices, w.language);
    kLog.debug("window {}: its notice reads in \"{}\" (the page's language: \"{}\")", label, texts.title, w.language);
    w.notice = show_notice(w.window, w.view, texts, [this, label] { reload_failed_page(label); });
  }

  void reload_failed_page(std::string label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.notice) return;
    Window& w = it->second;
    restore_view(w.window, w.notice, w.view, label);
    w.notice = nullptr;
  }

  // Runs a script in one window's page from any thread, in the order of the calls. A channel's
  // message names its channel.
  void send_script(const std::string& webview, std::string script, std::optional<std::uint32_t> channel = {}) {
    post([this, webview, script = std::move(script), channel] {
      std::lock_guard lock(windows_mutex_);
      if (auto it = windows_.find(webview); it != windows_.end()) queue_script(webview, it->second, script, channel);
    });
  }

  void queue_script(const std::string& label, Window& w, const std::string& script,
                    std::optional<std::uint32_t> channel = {}) {
    if (w.notice) return;  // no page to run it
    if (auto wait = w.scripts.add(script, channel, w.seen.on_screen(), g_get_monotonic_time()))
      schedule_batch(label, *wait);
  }

  // A change of what the display shows of a top-level window; on screen again, it gets what it
  // was not given meanwhile.
  void window_changed(const std::string& label, Seen fact, bool value) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    Window& w = it->second;
    const bool was = w.seen.on_screen();
    w.seen.set(fact, value);
    const bool unseen = view_taken_out(w.seen, w.notice != nullptr);
    if (unseen == gtk_widget_get_visible(GTK_WIDGET(w.view))) {
      WebKitWebView* view = w.view;
      post([view, unseen] {
        if (unseen) {
          gtk_widget_hide(GTK_WIDGET(view));
        } else {
          gtk_widget_show(GTK_WIDGET(view));
          gtk_widget_grab_focus(GTK_WIDGET(view));
        }
      });
    }
    if (w.seen.on_screen() == was) return;
    kLog.debug("window {}: {}", label, w.seen.on_screen() ? "on screen" : w.seen.off_screen_reason());
    if (!w.seen.on_screen()) return;
    if (auto wait = w.scripts.came_on_screen(g_get_monotonic_time())) schedule_batch(label, *wait);
  }

  void schedule_batch(const std::string& label, std::int64_t wait) {
    struct Batch {
      GtkBackend* backend;
      std::string label;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait / 1000),
        +[](gpointer data) -> gboolean {
          auto* batch = static_cast<Batch*>(data);
          batch->backend->run_batch(batch->label);
          return G_SOURCE_REMOVE;
        },
        new Batch{this, label}, +[](gpointer data) { delete static_cast<Batch*>(data); });
  }

  void run_batch(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    Window& w = it->second;
    const std::string batch = w.scripts.take(g_get_monotonic_time());
    if (batch.empty()) return;
    webkit_web_view_evaluate_javascript(w.view, batch.c_str(), static_cast<gssize>(batch.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void drain() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(queue_mutex_);
      tasks.swap(queue_);
      drain_scheduled_ = false;
    }
    for (auto& t : tasks) t();
  }

  template <class F>
  void with_window(std::string_view label, F f) {
    auto run = [this, label = std::string(label), f] {
      GtkWindow* w = nullptr;
      {
        std::lock_guard lock(windows_mutex_);
        if (auto it = windows_.find(label); it != windows_.end()) w = it->second.window;
      }
      if (w) f(w);
    };
    if (app_.on_ui_thread())
      run();
    else
      post(run);
  }

  App& app_;
  const std::string scheme_;  // the app's URI scheme
  const std::string origin_;  // "<scheme>://localhost"
  const std::string bridge_;  // "window.<js_global>", the page's bridge object
  const bool automation_;     // a WebDriver session may drive the window (tests only)
  std::function<void()> ready_;
  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::atomic<int> exit_code_{-1};

  std::mutex queue_mutex_;  // guards queue_ and drain_scheduled_
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;

  mutable std::mutex windows_mutex_;  // guards windows_ (read from task threads)
  std::map<std::string, Window> windows_;
};

}  // namespace

BackendFactory backend() {
  return [](App& app) -> std::unique_ptr<Backend> { return std::make_unique<GtkBackend>(app); };
}

}  // namespace shell::gtk
