// What the window's context menu keeps. The window is the app, not a browser: WebKit's own menu
// (Back, Forward, Stop, Reload, open or download a link or a picture) has no place in it. What a
// text field offers (cut, copy, paste, select all, spelling, input methods) and copying a selection
// are kept, with the separators between them; with nothing left, no menu opens.
#pragma once

#include <span>
#include <vector>

namespace shell::gtk {

struct MenuEntry {
  bool separator = false;
  bool kept_action = false;  // one of the text field's or the selection's actions
};

// For each entry, in order, whether it stays: a kept action, or a separator that is not at the
// start, not after another one that stays, and not the last entry once the dropped actions are
// gone.
std::vector<bool> entries_kept(std::span<const MenuEntry> entries);

}  // namespace shell::gtk
