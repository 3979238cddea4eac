#include "gtk/app_window.hpp"

#include "gtk/signals.hpp"
#include "gtk/window_log.hpp"
#include "shell/gpu.hpp"

namespace shell::gtk {
namespace {

// Until the page draws its first frame the user sees the view's background, and before the
// view is drawn the window's: both are the page's own colour, not the toolkit's light grey.
void set_background(GtkWindow* window, WebKitWebView* view, const std::string& colour) {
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

void set_icon(GtkWindow* window, const Context& ctx) {
  if (ctx.icon_rgba.size() != static_cast<std::size_t>(ctx.icon_width) * ctx.icon_height * 4 || ctx.icon_rgba.empty())
    return;
  auto* pixbuf = gdk_pixbuf_new_from_data(ctx.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, ctx.icon_width,
                                          ctx.icon_height, ctx.icon_width * 4, nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

void set_size_limits(GtkWindow* window, const WindowConfig& config) {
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
}

}  // namespace

WebKitUserContentManager* new_content(const std::vector<std::string>& init_scripts) {
  auto* content = webkit_user_content_manager_new();
  for (const auto& script : init_scripts)
    add_script(content, script.c_str(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  return content;
}

void add_script(WebKitUserContentManager* content, const char* script, WebKitUserScriptInjectionTime when) {
  auto* user_script = webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}

void receive_messages(WebKitUserContentManager* content, const std::string& name,
                      std::function<void(const char* text)> receive) {
  connect<void(WebKitUserContentManager*, WebKitJavascriptResult*)>(
      content, ("script-message-received::" + name).c_str(),
      [receive = std::move(receive)](WebKitUserContentManager*, WebKitJavascriptResult* result) {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return receive(nullptr);
        char* text = jsc_value_to_string(value);
        receive(text);
        g_free(text);
      });
  webkit_user_content_manager_register_script_message_handler(content, name.c_str());
}

WebKitWebView* new_view(WebKitWebContext* context, WebKitUserContentManager* content, bool automation,
                        const std::string& label) {
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                   "is-controlled-by-automation", static_cast<gboolean>(automation), nullptr));
  auto* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // With a GPU, WebKit's default (compositing) is the cheap way to draw. Without one, a device's
  // page at 1 kHz cost 175 % of a core composited against 58 % painted, a minimal live page 98 %
  // against 14 %, and every screen's first drawing waited for shaders compiled anew.
  if (!gpu_present()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    kLog.info("window {}: no GPU for WebKit's compositing; the page is painted without it", label);
  }
  // Under automation WebKit writes the page's console messages to the program's standard
  // error (the setting's name says standard output), where the tests read the errors.
  if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  return view;
}

GtkWindow* new_window(GtkApplication* app, WebKitWebView* view, const WindowConfig& config, const Context& context) {
  auto* window = GTK_WINDOW(gtk_application_window_new(app));
  set_background(window, view, config.background_color);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_decorated(window, config.decorations);
  set_size_limits(window, config);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  set_icon(window, context);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  return window;
}

void prefer_theme(const std::vector<WindowConfig>& windows) {
  for (const auto& config : windows)
    if (!config.theme.empty())
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                   static_cast<gboolean>(config.theme == "dark"), nullptr);
}

void watch_visibility(GtkWindow* window, std::function<void(Seen fact, bool value)> changed) {
  // Each handler holds its own copy: a window's handlers go with it, one by one.
  connect<void(GtkWidget*)>(window, "show", [changed](GtkWidget*) { changed(Seen::visible, true); });
  connect<void(GtkWidget*)>(window, "hide", [changed](GtkWidget*) { changed(Seen::visible, false); });
  connect<gboolean(GtkWidget*, GdkEventWindowState*)>(
      window, "window-state-event", [changed](GtkWidget*, GdkEventWindowState* event) -> gboolean {
        if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
        changed(Seen::iconified, event->new_window_state & GDK_WINDOW_STATE_ICONIFIED);
        return FALSE;
      });
  // A window manager unmaps a window whose workspace is not shown; the display tells a window
  // that it is wholly covered (the visibility events, which only the top level asks for).
  gtk_widget_add_events(GTK_WIDGET(window), GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
  connect<gboolean(GtkWidget*, GdkEvent*)>(window, "map-event", [changed](GtkWidget*, GdkEvent*) -> gboolean {
    changed(Seen::unmapped, false);
    return FALSE;
  });
  connect<gboolean(GtkWidget*, GdkEvent*)>(window, "unmap-event", [changed](GtkWidget*, GdkEvent*) -> gboolean {
    changed(Seen::unmapped, true);
    return FALSE;
  });
  connect<gboolean(GtkWidget*, GdkEventVisibility*)>(
      window, "visibility-notify-event", [changed](GtkWidget*, GdkEventVisibility* event) -> gboolean {
        changed(Seen::covered, event->state == GDK_VISIBILITY_FULLY_OBSCURED);
        return FALSE;
      });
}

void log_page_loads(WebKitWebView* view) {
  // WebKit tells the document's title apart from its load, and not always before the load's end
  // (a page loaded again after its web process ended hears it just after): each is logged when
  // it is told, so that no line names a title the page does not have.
  connect<void(WebKitWebView*, GParamSpec*)>(view, "notify::title", [](WebKitWebView* view, GParamSpec*) {
    const char* title = webkit_web_view_get_title(view);
    if (title && *title) kLog.debug("page title: \"{}\"", title);
  });
  connect<void(WebKitWebView*, WebKitLoadEvent)>(view, "load-changed", [](WebKitWebView* view, WebKitLoadEvent event) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    kLog.debug("page loaded: {}", webkit_web_view_get_uri(view));
    if (auto* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_WINDOW(toplevel)) {
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(toplevel), &width, &height);
      kLog.debug("window size: {}x{} \"{}\"", width, height, gtk_window_get_title(GTK_WINDOW(toplevel)));
    }
  });
}

}  // namespace shell::gtk
