/*
 * Keeps the facts about a window and derives from them why it is off screen and whether its view
 * comes out.
 */
#include "gtk/visibility.hpp"

namespace shell::gtk {

void Visibility::set(Seen fact, bool value) {
  switch (fact) {
    case Seen::visible: visible = value; break;
    case Seen::iconified: iconified = value; break;
    case Seen::unmapped: unmapped = value; break;
    case Seen::covered: covered = value; break;
  }
}

// The first fact that holds wins, so a window both hidden and minimised is "hidden". Ask only when
// on_screen() is false: otherwise this says "covered".
const char* Visibility::off_screen_reason() const {
  if (!visible) return "hidden";
  if (iconified) return "minimised";
  if (unmapped) return "off the screen";
  return "covered";
}

bool view_taken_out(const Visibility& seen, bool notice_shown) {
  return !notice_shown && (seen.covered || (seen.unmapped && seen.visible && !seen.iconified));
}

}  // namespace shell::gtk
