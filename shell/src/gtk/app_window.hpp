// The app's window and its web view, made as the window's configuration asks, and what the display
// and the page tell of them.
#pragma once

#include "gtk/visibility.hpp"
#include "shell/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace shell::gtk {

// A content manager with the app's scripts, which run before any script of the page.
WebKitUserContentManager* new_content(const std::vector<std::string>& init_scripts);

void add_script(WebKitUserContentManager* content, const char* script, WebKitUserScriptInjectionTime when);

// What the page posts to the message handler `name` goes to `receive` as text, or as null when it
// is no string. The text is WebKit's and lives only as long as the call.
void receive_messages(WebKitUserContentManager* content, const std::string& name,
                      std::function<void(const char* text)> receive);

// The view of window `label`, its page's scripts from `content`.
WebKitWebView* new_view(WebKitWebContext* context, WebKitUserContentManager* content, bool automation,
                        const std::string& label);

// The top-level window around `view`, with the app's icon.
GtkWindow* new_window(GtkApplication* app, WebKitWebView* view, const WindowConfig& config, const Context& context);

// The toolkit draws its own parts of the page (a choice list's menu) and of the window (its
// notices) in the theme's variant that the windows ask for.
void prefer_theme(const std::vector<WindowConfig>& windows);

// Tells `changed` each fact the display gives of `window`: shown or hidden, minimised, taken off
// the screen, wholly covered.
void watch_visibility(GtkWindow* window, std::function<void(Seen fact, bool value)> changed);

// The log says when the page has loaded, with the size of its window then, and each title the
// page takes.
void log_page_loads(WebKitWebView* view);

}  // namespace shell::gtk
