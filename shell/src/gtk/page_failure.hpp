// A page whose web process ended: loaded again, or, when it ends again too soon, a notice of the
// window's own in place of its view (the rules are in page_end.hpp).
#pragma once

#include "shell/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace shell::gtk {

// When the web process under `view`'s page ends: said in the log, where a user's report of a
// blank window can be read, then the page is loaded again, or `give_up` runs.
void reload_when_page_ends(WebKitWebView* view, std::string label, std::function<void()> give_up);

// Puts a notice in `texts` in place of `view` in `window`, the focus on its button, which runs
// `reload`. The view is kept (its settings, its scripts, its automation) for restore_view.
GtkWidget* show_notice(GtkWindow* window, WebKitWebView* view, const PageFailedNotice& texts,
                       std::function<void()> reload);

// Puts `view` back in place of `notice` and loads its page again, as the user asked.
void restore_view(GtkWindow* window, GtkWidget* notice, WebKitWebView* view, const std::string& label);

}  // namespace shell::gtk
