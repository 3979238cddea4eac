// The desktop window: GtkApplication + WebKitGTK. The app's page is served from the app's custom
// URI scheme; the page's calls arrive through the app's script message handler, and every answer,
// event and channel message goes back as a script that calls the page's bridge object (the names
// are the app's, AppNames).
//
// Nothing is ever handed to WebKit as a JavaScript value. WebKit reads a value given to it in the
// UI process (a script message reply) inside its own JavaScript context, a process-wide one that
// it drops after ten seconds of disuse and makes anew. A value from any other context, one of ours
// or one of WebKit's held past that, is then read by a second virtual machine: its strings enter
// that machine's atom table and are freed by their own, and the next equal string found there is
// freed again ("pas panic: ... Alloc bit not set"). A script is UTF-8 text that WebKit copies.
#include "shell/gtk.hpp"

#include "shell/app.hpp"
#include "shell/gpu.hpp"
#include "shell/log.hpp"
#include "shell/navigation.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <expected>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace shell {

namespace {

constexpr log::Target kLog{"shell::gtk"};
// The GObject data key that holds a window's or web view's label.
constexpr const char* kLabelKey = "shell-window";
// The GObject data key of the time a view's page was last loaded again after its web process ended.
constexpr const char* kLastReloadKey = "shell-last-reload";
constexpr gint64 kReloadGuard = 30 * G_USEC_PER_SEC;
// The window that a WebDriver session drives.
constexpr const char* kAutomatedWindow = "main";

// Tells the window which language its page reads in (its <html lang>), at once and at every
// change, so that a notice of the window's own can speak it once the page can no longer draw.
constexpr const char* kLanguageScript = R"js((() => {
  const handler = window.webkit.messageHandlers[%s];
  const root = document.documentElement;
  if (!handler || !root) return;
  const tell = () => handler.postMessage(root.lang || "");
  tell();
  new MutationObserver(tell).observe(root, { attributes: true, attributeFilter: ["lang"] });
})();)js";

constexpr std::size_t kLanguageTagLimit = 35;

// The notice in English, for an app that gives it in no language.
const PageFailedNotice kEnglishNotice{
    "This window stopped working",
    "Its page ended twice in a short time and cannot be shown. What it showed last is no longer current. The "
    "program itself goes on running.",
    "_Reload the window"};

// The app's notice for `language` ("pt-BR" falls back to "pt"), else its English one, else ours.
const PageFailedNotice& notice_in(const Context& context, std::string_view language) {
  const auto& notices = context.page_failed_notices;
  for (auto code : {language, language.substr(0, language.find('-')), std::string_view("en")})
    if (auto it = notices.find(code); it != notices.end()) return it->second;
  return kEnglishNotice;
}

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
    g_signal_connect(gtk_app_, "activate",
                     G_CALLBACK(+[](GtkApplication*, gpointer self) { static_cast<GtkBackend*>(self)->activate(); }),
                     this);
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
    return it != windows_.end() && it->second.visible;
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
    const std::string script =
        bridge_ + " && " + bridge_ + ".event(" + to_text(json(event)) + "," + to_text(payload) + ");";
    post([this, script] {
      std::lock_guard lock(windows_mutex_);
      for (auto& [label, w] : windows_) queue_script(label, w, script);
    });
  }

  bool deliver(const std::string& webview, std::uint32_t channel, std::string_view message) override {
    if (!window_exists(webview)) return false;
    std::string script = bridge_ + " && " + bridge_ + ".channel(" + std::to_string(channel) + ",";
    script.append(message).append(");");
    send_script(webview, std::move(script), channel);
    return true;
  }

 private:
  struct Window {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool visible = true;
    bool iconified = false;
    // The window manager took the window off the screen (another workspace shows), or every pixel
    // of it is under other windows (a game's full-screen window): no one can see it, though it is
    // neither hidden nor minimised. The display says so only where it composites nothing; a
    // compositing desktop reports a window as never covered.
    bool unmapped = false;
    bool covered = false;
    // Scripts for the page not yet handed to WebKit, and when the last batch was (UI thread only).
    std::string pending;
    bool flush_scheduled = false;
    gint64 last_flush = 0;
    // While the window is off screen, the latest message of each channel, queued after `pending`
    // (see queue_script).
    std::vector<std::pair<std::uint32_t, std::string>> held;
    // The page's web process ended and it was not loaded again: the window shows a notice.
    GtkWidget* notice = nullptr;
    // The language the page last said it reads in (its <html lang>); empty while it said none.
    std::string language;

    bool on_screen() const { return visible && !iconified && !unmapped && !covered; }
  };

  static gboolean on_delete(GtkWidget* w, GdkEvent*, gpointer self) {
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(w), kLabelKey));
    WindowEvent event{WindowEvent::Kind::close_requested, label};
    static_cast<GtkBackend*>(self)->app_.window_event(event);
    return event.prevent_close;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    const char* title = webkit_web_view_get_title(view);
    kLog.debug("page loaded: {} \"{}\"", webkit_web_view_get_uri(view), title ? title : "");
    if (auto* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_WINDOW(toplevel)) {
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(toplevel), &width, &height);
      kLog.debug("window size: {}x{} \"{}\"", width, height, gtk_window_get_title(GTK_WINDOW(toplevel)));
    }
  }

  // Every navigation and every new window the page asks for passes here: the window only ever
  // shows the app's own origin, an http(s) address goes to the system browser through the
  // opener (within its scope), and anything else is refused.
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    const Navigation choice = classify_navigation(uri, static_cast<GtkBackend*>(self)->origin_);
    // The app has one window: even its own origin never opens a second one.
    if (choice == Navigation::stay && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey));
    if (choice == Navigation::open_externally) {
      static_cast<GtkBackend*>(self)->open_externally(label ? label : "main", uri);
    } else {
      // Only the scheme is logged: an address may carry a token in its query.
      kLog.warn("refused navigation to a {} address", uri.substr(0, std::min(uri.find(':'), std::size_t{32})));
    }
    return TRUE;
  }

  // WebKit's web process ended under the page (it crashed, or WebKit ended it for its memory),
  // which leaves the window blank. Said in the log, where a user's report of a blank window can be
  // read, and the page is loaded again, so the user gets the app back (its stored state and the
  // native side are untouched). A page that ends again within kReloadGuard of that reload is left
  // blank rather than reloaded in a loop; the log says which.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey));
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                           : "the program ended it";
    kLog.error("the web process of window {} ended: {}", label ? label : "main", why);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const gint64 now = g_get_monotonic_time();
    auto* last = static_cast<gint64*>(g_object_get_data(G_OBJECT(view), kLastReloadKey));
    if (last && now - *last < kReloadGuard) {
      kLog.error(
          "window {}: its page ended again within {} s of being loaded again; it is not reloaded, and the window "
          "says so and offers to reload it",
          label ? label : "main", kReloadGuard / G_USEC_PER_SEC);
      static_cast<GtkBackend*>(self)->show_page_failed(label ? label : "main");
      return;
    }
    g_object_set_data_full(G_OBJECT(view), kLastReloadKey, g_memdup2(&now, sizeof now), g_free);
    kLog.info("window {}: loading its page again", label ? label : "main");
    webkit_web_view_reload(view);
  }

  // The window is the app, not a browser: WebKit's own menu (Back, Forward, Stop, Reload, open
  // or download a link or a picture) has no place in it. What a text field offers (cut, copy,
  // paste, select all, spelling, input methods) and copying a selection are kept; with nothing
  // left, no menu opens.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    static constexpr WebKitContextMenuAction kKept[] = {
        WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
        WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
        WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
    };
    // Removed in place: the menu owns its items, and one taken out goes with it.
    auto is_kept = [](WebKitContextMenuItem* entry) {
      const auto action = webkit_context_menu_item_get_stock_action(entry);
      return std::find(std::begin(kKept), std::end(kKept), action) != std::end(kKept);
    };
    std::vector<WebKitContextMenuItem*> dropped;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
      auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
      if (!webkit_context_menu_item_is_separator(entry) && !is_kept(entry)) dropped.push_back(entry);
    }
    for (auto* entry : dropped) webkit_context_menu_remove(menu, entry);
    // Then the separators left at an end or beside another.
    dropped.clear();
    WebKitContextMenuItem* previous = nullptr;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
      auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
      const bool separator = webkit_context_menu_item_is_separator(entry);
      if (separator && (!previous || webkit_context_menu_item_is_separator(previous) || !item->next))
        dropped.push_back(entry);
      else
        previous = entry;
    }
    for (auto* entry : dropped) webkit_context_menu_remove(menu, entry);
    std::vector<WebKitContextMenuItem*> kept;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next)
      if (!webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(item->data)))
        kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(item->data));
    if (kept.empty())
      kLog.debug("no context menu: nothing in it is the page's");
    else
      kLog.debug("context menu: {} of its entries kept", kept.size());
    return kept.empty();
  }

  // The page's web process ended again soon after it was loaded again: a page that cannot be
  // drawn leaves the window's last frame on screen, which goes on showing values that are no
  // longer true and takes clicks that do nothing. The view gives way to a notice of the window's
  // own that says so and offers to load the page again.
  void show_page_failed(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.notice) return;
    Window& w = it->second;
    w.pending.clear();
    w.held.clear();
    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(box, 24);
    gtk_widget_set_margin_end(box, 24);
    const auto& texts = notice_in(app_.context(), w.language);
    kLog.debug("window {}: its notice reads in \"{}\" (the page's language: \"{}\")", label, texts.title, w.language);
    auto* title = gtk_label_new(nullptr);
    auto* bold = g_markup_printf_escaped("<span size='large' weight='bold'>%s</span>", texts.title.c_str());
    gtk_label_set_markup(GTK_LABEL(title), bold);
    g_free(bold);
    auto* text = gtk_label_new(texts.text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 48);
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    auto* reload = gtk_button_new_with_mnemonic(texts.button.c_str());
    gtk_widget_set_halign(reload, GTK_ALIGN_CENTER);
    g_object_set_data_full(G_OBJECT(reload), kLabelKey, g_strdup(label.c_str()), g_free);
    g_signal_connect(reload, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer self) {
                       auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(button), kLabelKey));
                       static_cast<GtkBackend*>(self)->reload_failed_page(label);
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), reload, FALSE, FALSE, 0);
    // The view is kept (its settings, its scripts, its automation) and comes back on reload.
    g_object_ref(w.view);
    gtk_container_remove(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    gtk_container_add(GTK_CONTAINER(w.window), box);
    gtk_widget_show_all(box);
    gtk_widget_set_can_default(reload, TRUE);
    gtk_widget_grab_default(reload);
    gtk_widget_grab_focus(reload);
    w.notice = box;
  }

  void reload_failed_page(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.notice) return;
    Window& w = it->second;
    gtk_container_remove(GTK_CONTAINER(w.window), w.notice);
    w.notice = nullptr;
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    g_object_unref(w.view);
    gtk_widget_show(GTK_WIDGET(w.view));
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    const gint64 now = g_get_monotonic_time();
    g_object_set_data_full(G_OBJECT(w.view), kLastReloadKey, g_memdup2(&now, sizeof now), g_free);
    kLog.info("window {}: loading its page again, as the user asked", label);
    webkit_web_view_reload(w.view);
  }

  void open_externally(const std::string& label, const std::string& url) {
    Invocation inv;
    inv.command = "plugin:opener|open_url";
    inv.payload = json{{"url", url}};
    inv.window = label;
    inv.webview = label;
    inv.responder = Responder([](Reply r) {
      if (!r) kLog.warn("the system browser could not be asked to open a link: {}", to_text(r.error()));
    });
    kLog.debug("navigation handed to the opener");
    app_.invoke(std::move(inv));
  }

  // Runs a script in one window's page from any thread, in the order of the calls. A channel's
  // message names its channel.
  void send_script(const std::string& webview, std::string script, std::optional<std::uint32_t> channel = {}) {
    post([this, webview, script = std::move(script), channel] {
      std::lock_guard lock(windows_mutex_);
      if (auto it = windows_.find(webview); it != windows_.end()) queue_script(webview, it->second, script, channel);
    });
  }

  // The page gets its scripts in batches, at most one a frame (kBatchInterval): a device streams
  // a channel message every millisecond, and WebKit keeps what it compiled of every script it
  // ran until the page's next full collection, so a script per message grew the web process by
  // tens of MiB a minute. A script that comes after a quiet frame goes at once. Statements run in
  // the order they were queued; the page's bridge keeps one failing handler from stopping the rest.
  static constexpr gint64 kBatchInterval = 16'000;  // µs
  // The most calls one message may carry in order.
  static constexpr std::size_t kMostCallsInOrder = 16;

  // A window off screen (hidden in the tray, minimised) draws nothing, so a device's stream is
  // not handed to it message by message: each channel keeps only its latest message, which the
  // page gets when the window shows again, or before the next reply or event (so a page still
  // sees every channel's messages in their order relative to everything else). Replies and
  // events go as ever: the page's own timers go on while it is hidden.
  void queue_script(const std::string& label, Window& w, const std::string& script,
                    std::optional<std::uint32_t> channel = {}) {
    if (w.notice) return;  // no page to run it
    if (channel && !w.on_screen()) {
      auto same = std::find_if(w.held.begin(), w.held.end(), [&](const auto& h) { return h.first == *channel; });
      if (same != w.held.end())
        same->second = script;
      else
        w.held.emplace_back(*channel, script);
      return;
    }
    release_held(w);
    w.pending.append(script);
    schedule_flush(label, w);
  }

  static void release_held(Window& w) {
    for (auto& [channel, script] : w.held) w.pending.append(script);
    w.held.clear();
  }

  // A change of what the display shows of a top-level window; on screen again, it gets what it
  // was not given meanwhile.
  template <class Change>
  void window_changed(GtkWidget* toplevel, Change change) {
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(toplevel), kLabelKey));
    if (!label) return;
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    Window& w = it->second;
    const bool was = w.on_screen();
    change(w);
    // WebKit stops drawing a page, its animation frames and its timers' pace included, once its
    // window is hidden or minimised, but not when it is covered or on another workspace: there the
    // view itself is taken out until the window can be seen again.
    const bool unseen = !w.notice && (w.covered || (w.unmapped && w.visible && !w.iconified));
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
    if (w.on_screen() == was) return;
    kLog.debug("window {}: {}", label, w.on_screen() ? "on screen" : off_screen_reason(w));
    if (w.on_screen()) came_on_screen(label, w);
  }

  static const char* off_screen_reason(const Window& w) {
    if (!w.visible) return "hidden";
    if (w.iconified) return "minimised";
    if (w.unmapped) return "off the screen";
    return "covered";
  }

  // The window came on screen: its channels' latest messages go at once.
  void came_on_screen(const std::string& label, Window& w) {
    if (w.held.empty()) return;
    release_held(w);
    schedule_flush(label, w);
  }

  void schedule_flush(const std::string& label, Window& w) {
    if (w.flush_scheduled) return;
    w.flush_scheduled = true;
    const gint64 wait = std::max<gint64>(0, w.last_flush + kBatchInterval - g_get_monotonic_time());
    struct Flush {
      GtkBackend* backend;
      std::string label;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait / 1000),
        +[](gpointer data) -> gboolean {
          auto* flush = static_cast<Flush*>(data);
          flush->backend->flush_scripts(flush->label);
          return G_SOURCE_REMOVE;
        },
        new Flush{this, label}, +[](gpointer data) { delete static_cast<Flush*>(data); });
  }

  void flush_scripts(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    Window& w = it->second;
    w.flush_scheduled = false;
    w.last_flush = g_get_monotonic_time();
    if (w.pending.empty()) return;
    evaluate(w.view, w.pending);
    w.pending.clear();
  }

  static void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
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

  // <prefix>AUTOMATION=1, set only by the tests that start the program for WebKit's WebDriver:
  // the web context then takes automation sessions (through the inspector server that
  // WEBKIT_INSPECTOR_SERVER opens) and each one drives the main window's own view. Unset, a
  // session that the driver asks for is refused by WebKit itself.
  static bool automation_requested(const AppNames& names) {
    const char* value = std::getenv((names.env_prefix + "AUTOMATION").c_str());
    return value && std::string_view(value) == "1";
  }

  void allow_automation() {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       static_cast<GtkBackend*>(self)->start_automation(session);
                     }),
                     this);
    kLog.warn("automation allowed: a WebDriver session drives the main window");
  }

  void start_automation(WebKitAutomationSession* session) {
    // The driver matches a session's requested browser name and version against these.
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app_.context().product_name.c_str());
    unsigned version[3] = {0, 0, 0};
    std::sscanf(app_.context().version.c_str(), "%u.%u.%u", &version[0], &version[1], &version[2]);
    webkit_application_info_set_version(info, static_cast<guint64>(version[0]), static_cast<guint64>(version[1]),
                                        static_cast<guint64>(version[2]));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The driver asks for a browsing context of its own; its first request gets the app's
    // window, whose view was made for automation. The view stays the window's (the signal's
    // caller takes no reference), and no second one is made: the app has one window, so a
    // request for another tab or window is refused.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession* session, gpointer self) -> WebKitWebView* {
                       if (g_object_get_data(G_OBJECT(session), kAutomatedWindow)) return nullptr;
                       auto* backend = static_cast<GtkBackend*>(self);
                       std::lock_guard lock(backend->windows_mutex_);
                       auto it = backend->windows_.find(kAutomatedWindow);
                       if (it == backend->windows_.end()) return nullptr;
                       g_object_set_data(G_OBJECT(session), kAutomatedWindow, it->second.view);
                       kLog.info("automation session attached to window {}", kAutomatedWindow);
                       return it->second.view;
                     }),
                     this);
    kLog.info("automation session {} started", webkit_automation_session_get_id(session));
  }

  void activate() {
    const auto data = (app_.context().names.data_folder / "webview").string();
    auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                    (data + "/cache").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    if (automation_) allow_automation();
    auto* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());
    webkit_web_context_register_uri_scheme(
        context_, scheme_.c_str(),
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkBackend*>(self)->serve(request); }, this,
        nullptr);
    // The toolkit draws its own parts of the page (a choice list's menu) and of the window (its
    // notices) in the theme's variant that the window asks for.
    for (const auto& config : app_.context().windows)
      if (!config.theme.empty())
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     static_cast<gboolean>(config.theme == "dark"), nullptr);
    for (const auto& config : app_.context().windows) create_window(config);
    ready_();
  }

  static void add_script(WebKitUserContentManager* content, const char* script, WebKitUserScriptInjectionTime when) {
    auto* user_script = webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }

  // What the page posts to the message handler `name` goes to `receive`, with the label of the
  // window it came from.
  template <void (GtkBackend::*receive)(const std::string&, JSCValue*)>
  void receive_messages(WebKitUserContentManager* content, const std::string& name) {
    g_signal_connect(content, ("script-message-received::" + name).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self) {
                       auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(manager), kLabelKey));
                       (static_cast<GtkBackend*>(self)->*receive)(label ? label : "main",
                                                                  webkit_javascript_result_get_js_value(result));
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, name.c_str());
  }

  void create_window(const WindowConfig& config) {
    auto* content = webkit_user_content_manager_new();
    for (const auto& script : app_.context().init_scripts)
      add_script(content, script.c_str(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    const auto& handler = app_.context().names.message_handler;
    auto* label_copy = g_strdup(config.label.c_str());
    g_object_set_data_full(G_OBJECT(content), kLabelKey, label_copy, g_free);
    receive_messages<&GtkBackend::on_message>(content, handler);
    const auto language_handler = handler + "-language";
    receive_messages<&GtkBackend::on_language>(content, language_handler);
    auto* language_script = g_strdup_printf(kLanguageScript, to_text(json(language_handler)).c_str());
    add_script(content, language_script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    g_free(language_script);

    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                     "is-controlled-by-automation", static_cast<gboolean>(automation_), nullptr));
    auto* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // With a GPU, WebKit's default (compositing) is the cheap way to draw. Without one, a device's
    // page at 1 kHz cost 175 % of a core composited against 58 % painted, a minimal live page 98 %
    // against 14 %, and every screen's first drawing waited for shaders compiled anew.
    if (!gpu_present()) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      kLog.info("window {}: no GPU for WebKit's compositing; the page is painted without it", config.label);
    }
    // Under automation WebKit writes the page's console messages to the program's standard
    // error (the setting's name says standard output), where the tests read the errors.
    if (automation_) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    auto* window = GTK_WINDOW(gtk_application_window_new(gtk_app_));
    set_background(window, view, config.background_color);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_decorated(window, config.decorations);
    GdkGeometry hints{};
    int mask = 0;
    if (config.min_width || config.min_height) {
      hints.min_width = config.min_width.value_or(0);
      hints.min_height = config.min_height.value_or(0);
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
      hints.max_width = config.max_width.value_or(G_MAXINT / 2);
      hints.max_height = config.max_height.value_or(G_MAXINT / 2);
      mask |= GDK_HINT_MAX_SIZE;
    }
    if (!config.maximizable) {
      gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    }
    if (mask) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    set_icon(window);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    auto* label = g_strdup(config.label.c_str());
    g_object_set_data_full(G_OBJECT(window), kLabelKey, label, g_free);
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), this);
    g_signal_connect(window, "show", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                       static_cast<GtkBackend*>(self)->window_changed(w, [](Window& s) { s.visible = true; });
                     }),
                     this);
    g_signal_connect(window, "hide", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                       static_cast<GtkBackend*>(self)->window_changed(w, [](Window& s) { s.visible = false; });
                     }),
                     this);
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventWindowState* event, gpointer self) -> gboolean {
                       if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
                       const bool iconified = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
                       static_cast<GtkBackend*>(self)->window_changed(
                           w, [iconified](Window& s) { s.iconified = iconified; });
                       return FALSE;
                     }),
                     this);
    // A window manager unmaps a window whose workspace is not shown; the display tells a window
    // that it is wholly covered (the visibility events, which only the top level asks for).
    gtk_widget_add_events(GTK_WIDGET(window), GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkBackend*>(self)->window_changed(w, [](Window& s) { s.unmapped = false; });
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "unmap-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkBackend*>(self)->window_changed(w, [](Window& s) { s.unmapped = true; });
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "visibility-notify-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventVisibility* event, gpointer self) -> gboolean {
                       const bool covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
                       static_cast<GtkBackend*>(self)->window_changed(w, [covered](Window& s) { s.covered = covered; });
                       return FALSE;
                     }),
                     this);
    {
      std::lock_guard lock(windows_mutex_);
      windows_[config.label] = Window{window, view, config.visible};
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), nullptr);
    g_object_set_data_full(G_OBJECT(view), kLabelKey, g_strdup(config.label.c_str()), g_free);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkBackend::on_web_process_terminated), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(&GtkBackend::on_context_menu), nullptr);
    kLog.debug("window {}: \"{}\" {}x{}", config.label, config.title, config.width, config.height);
    const std::string url = origin_ + "/" + config.url;
    webkit_web_view_load_uri(view, url.c_str());
    if (config.visible)
      gtk_widget_show_all(GTK_WIDGET(window));
    else
      gtk_widget_show(GTK_WIDGET(view));
  }

  // Until the page draws its first frame the user sees the view's background, and before the
  // view is drawn the window's: both are the page's own colour, not the toolkit's light grey.
  static void set_background(GtkWindow* window, WebKitWebView* view, const std::string& colour) {
    GdkRGBA rgba;
    if (colour.empty() || !gdk_rgba_parse(&rgba, colour.c_str())) return;
    webkit_web_view_set_background_color(view, &rgba);
    auto* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + colour + "; }";
    if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr))
      gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  void set_icon(GtkWindow* window) {
    const auto& ctx = app_.context();
    if (ctx.icon_rgba.size() != static_cast<std::size_t>(ctx.icon_width) * ctx.icon_height * 4 || ctx.icon_rgba.empty())
      return;
    auto* pixbuf = gdk_pixbuf_new_from_data(ctx.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, ctx.icon_width,
                                            ctx.icon_height, ctx.icon_width * 4, nullptr, nullptr);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }

  // WebKit neither asks a custom scheme for a coding nor decodes one, so files go out decoded,
  // straight from the table's copy. Its memory cache keeps them by their validators and asks
  // with If-None-Match on a reload.
  void serve(WebKitURISchemeRequest* request) {
    const auto& assets = app_.context().assets;
    std::optional<Asset> asset;
    if (assets) asset = assets->get(webkit_uri_scheme_request_get_path(request));
    if (!asset) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* asked = webkit_uri_scheme_request_get_http_headers(request);
    const char* if_none_match = asked ? soup_message_headers_get_list(asked, "If-None-Match") : nullptr;
    const bool unchanged = if_none_match && etag_matches(if_none_match, asset->etag);
    // The table outlives every response.
    auto* bytes = unchanged ? g_bytes_new_static("", 0) : g_bytes_new_static(asset->body.data(), asset->body.size());
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    if (unchanged) webkit_uri_scheme_response_set_status(response, SOUP_STATUS_NOT_MODIFIED, nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!asset->etag.empty()) soup_message_headers_append(headers, "ETag", asset->etag.c_str());
    if (!asset->cache_control.empty())
      soup_message_headers_append(headers, "Cache-Control", asset->cache_control.c_str());
    for (const auto& [name, value] : asset->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  void on_language(const std::string& label, JSCValue* value) {
    if (!jsc_value_is_string(value)) return;
    char* raw = jsc_value_to_string(value);
    const std::string language = raw;
    g_free(raw);
    // A language tag is short; anything longer is not one, and the notice stays as it was.
    if (language.size() > kLanguageTagLimit) return;
    kLog.debug("window {}: its page says it reads in \"{}\"", label, language);
    std::lock_guard lock(windows_mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second.language = language;
  }

  // A call is {"id": <the page's key>, "cmd": name, "args": {...}}; its answer, {"ok": value} or
  // {"error": value}, reaches the page's bridge as reply(id, answer). The value is read here and
  // not kept: it belongs to WebKit and lives only as long as this signal.
  void on_message(const std::string& window, JSCValue* value) {
    std::optional<json> parsed;
    if (jsc_value_is_string(value)) {
      char* raw = jsc_value_to_string(value);
      if (auto read = parse_json(raw)) parsed = std::move(*read);
      g_free(raw);
    }
    const json* id = parsed && parsed->is_object() ? find(*parsed, "id") : nullptr;
    if (!id || !(id->is_string() || id->is_number_integer())) {
      kLog.warn("a message from window {} without its call's id was dropped", window);
      return;
    }
    if (const json* calls = find(*parsed, "calls")) {
      invoke_in_order(window, *id, *calls);
      return;
    }
    auto inv = invocation_of(window, *parsed);
    if (!inv) {
      reply(window, *id, json{{"error", inv.error()}});
      return;
    }
    kLog.debug("invoke {} from window {}", inv->command, inv->window);
    inv->responder = Responder([this, window, id = *id, command = inv->command](Reply r) {
      kLog.debug("invoke {} answered: {}", command, r ? "ok" : "rejected");
      reply(window, id, r ? json{{"ok", std::move(*r)}} : json{{"error", std::move(r.error())}});
    });
    app_.invoke(std::move(*inv));
  }

  // {"cmd": name, "args": {...}} from `window`.
  static std::expected<Invocation, std::string> invocation_of(const std::string& window, const json& call) {
    const json* cmd = call.is_object() ? find(call, "cmd") : nullptr;
    if (!cmd || !cmd->is_string()) return std::unexpected("the message must be {\"cmd\": name, \"args\": {...}}");
    Invocation inv;
    inv.command = cmd->get<std::string>();
    const json* args = find(call, "args");
    inv.payload = args ? *args : json::object();
    inv.window = window;
    inv.webview = window;
    return inv;
  }

  // A message of several calls, {"id": key, "calls": [{"cmd": name, "args": {...}}, ...]}: each is
  // made once the one before it has answered, and their answers go back together, as one
  // {"ok": [answer, ...]}. The page's timers read several things a tick, one after the other;
  // as one message each way, such a tick wakes WebKit's web process once instead of once a call.
  void invoke_in_order(const std::string& window, const json& id, const json& list) {
    if (!list.is_array() || list.empty() || list.size() > kMostCallsInOrder) {
      reply(window, id,
            json{{"error", "the calls must be a list of 1 to " + std::to_string(kMostCallsInOrder) + " calls"}});
      return;
    }
    std::vector<Invocation> calls;
    for (const auto& call : list) {
      auto inv = invocation_of(window, call);
      if (!inv) {
        reply(window, id, json{{"error", inv.error()}});
        return;
      }
      calls.push_back(std::move(*inv));
    }
    // Each call is logged as a lone call is, so that the log shows every command and its answer.
    std::vector<std::string> commands;
    if (log::enabled(kLog.name, log::Level::debug)) {
      for (const auto& inv : calls) {
        kLog.debug("invoke {} from window {} (in order)", inv.command, window);
        commands.push_back(inv.command);
      }
    }
    app_.invoke_in_order(std::move(calls), [this, window, id, commands = std::move(commands)](json answers) {
      for (std::size_t i = 0; i < commands.size() && i < answers.size(); ++i)
        kLog.debug("invoke {} answered: {}", commands[i], answers[i].contains("ok") ? "ok" : "rejected");
      reply(window, id, json{{"ok", std::move(answers)}});
    });
  }

  void reply(const std::string& window, const json& id, const json& answer) {
    send_script(window, bridge_ + " && " + bridge_ + ".reply(" + to_text(id) + "," + to_text(answer) + ");");
  }

  static const json* find(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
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

BackendFactory gtk::backend() {
  return [](App& app) -> std::unique_ptr<Backend> { return std::make_unique<GtkBackend>(app); };
}

}  // namespace shell
