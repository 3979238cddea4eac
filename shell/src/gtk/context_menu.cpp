/*
 * Cuts WebKit's context menu down in place each time one is about to open. The handler describes
 * every item as a MenuEntry, lets entries_kept decide on the whole row at once, and then removes
 * what was not kept. Its return value tells WebKit whether to suppress the menu.
 */
#include "gtk/context_menu.hpp"

#include "gtk/menu_entries.hpp"
#include "gtk/window_log.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

namespace shell::gtk {
namespace {

// An allowlist: a stock action that is not named here is dropped from the menu.
constexpr WebKitContextMenuAction kKeptActions[] = {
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

// Whether no menu opens: nothing in it is the page's.
gboolean trim(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // Both vectors and `kept` share one index. The items are gathered before any removal, because
  // removing one changes the list being walked.
  std::vector<WebKitContextMenuItem*> items;
  std::vector<MenuEntry> entries;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    const auto action = webkit_context_menu_item_get_stock_action(entry);
    items.push_back(entry);
    entries.push_back({static_cast<bool>(webkit_context_menu_item_is_separator(entry)),
                       std::find(std::begin(kKeptActions), std::end(kKeptActions), action) != std::end(kKeptActions)});
  }
  const auto kept = entries_kept(entries);
  std::size_t actions = 0;
  // Removed in place: the menu owns its items, and one taken out goes with it.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!kept[i])
      webkit_context_menu_remove(menu, items[i]);
    else if (!entries[i].separator)
      ++actions;
  }
  if (actions == 0)
    kLog.debug("no context menu: nothing in it is the page's");
  else
    kLog.debug("context menu: {} of its entries kept", actions);
  // TRUE stops WebKit from opening the menu. Back, a separator and Copy leave Copy alone, so the
  // count is 1 and the menu opens.
  return actions == 0;
}

}  // namespace

void trim_context_menus(WebKitWebView* view) { g_signal_connect(view, "context-menu", G_CALLBACK(&trim), nullptr); }

}  // namespace shell::gtk
