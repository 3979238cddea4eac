// The context menu of a view keeps only the page's own entries (menu_entries.hpp says which).
#pragma once

#include <webkit2/webkit2.h>

namespace shell::gtk {

void trim_context_menus(WebKitWebView* view);

}  // namespace shell::gtk
