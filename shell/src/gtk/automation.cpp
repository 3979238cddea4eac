#include "gtk/automation.hpp"

#include "gtk/signals.hpp"
#include "gtk/window_log.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace shell::gtk {
namespace {

// The window that a WebDriver session drives.
constexpr const char* kAutomatedWindow = "main";

void start_session(WebKitAutomationSession* session, const Context& context,
                   const std::function<WebKitWebView*(const std::string&)>& view_of) {
  // The driver matches a session's requested browser name and version against these.
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, context.product_name.c_str());
  unsigned version[3] = {0, 0, 0};
  std::sscanf(context.version.c_str(), "%u.%u.%u", &version[0], &version[1], &version[2]);
  webkit_application_info_set_version(info, static_cast<guint64>(version[0]), static_cast<guint64>(version[1]),
                                      static_cast<guint64>(version[2]));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The driver asks for a browsing context of its own; its first request gets the app's
  // window, whose view was made for automation. The view stays the window's (the signal's
  // caller takes no reference), and no second one is made: the app has one window, so a
  // request for another tab or window is refused.
  connect<WebKitWebView*(WebKitAutomationSession*)>(
      session, "create-web-view", [view_of](WebKitAutomationSession* session) -> WebKitWebView* {
        if (g_object_get_data(G_OBJECT(session), kAutomatedWindow)) return nullptr;
        WebKitWebView* view = view_of(kAutomatedWindow);
        if (!view) return nullptr;
        g_object_set_data(G_OBJECT(session), kAutomatedWindow, view);
        kLog.info("automation session attached to window {}", kAutomatedWindow);
        return view;
      });
  kLog.info("automation session {} started", webkit_automation_session_get_id(session));
}

}  // namespace

bool automation_requested(const AppNames& names) {
  const char* value = std::getenv((names.env_prefix + "AUTOMATION").c_str());
  return value && std::string_view(value) == "1";
}

void allow_automation(WebKitWebContext* web_context, const Context& context,
                      std::function<WebKitWebView*(const std::string& label)> view_of) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  connect<void(WebKitWebContext*, WebKitAutomationSession*)>(
      web_context, "automation-started",
      [&context, view_of = std::move(view_of)](WebKitWebContext*, WebKitAutomationSession* session) {
        start_session(session, context, view_of);
      });
  kLog.warn("automation allowed: a WebDriver session drives the main window");
}

}  // namespace shell::gtk
