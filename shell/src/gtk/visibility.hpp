// What the display shows of a top-level window, and what follows for its page: a window no one
// can see is not drawn, and its page gets no device stream until it can be seen again.
#pragma once

namespace shell::gtk {

// One fact the display gives of a window.
enum class Seen { visible, iconified, unmapped, covered };

struct Visibility {
  bool visible = true;     // shown, not hidden (in the tray)
  bool iconified = false;  // minimised
  // The window manager took the window off the screen (another workspace shows), or every pixel
  // of it is under other windows (a game's full-screen window): no one can see it, though it is
  // neither hidden nor minimised. The display says so only where it composites nothing; a
  // compositing desktop reports a window as never covered.
  bool unmapped = false;
  bool covered = false;

  void set(Seen fact, bool value);
  bool on_screen() const { return visible && !iconified && !unmapped && !covered; }
  // Why it is off screen, for the log: "hidden", "minimised", "off the screen" or "covered".
  const char* off_screen_reason() const;
};

// Whether the view is to be taken out of its window. WebKit stops drawing a page, its animation
// frames and its timers' pace included, once its window is hidden or minimised, but not when it
// is covered or on another workspace: there the view itself is taken out until the window can be
// seen again. A window that shows its notice in place of the page has no view in it.
bool view_taken_out(const Visibility& seen, bool notice_shown);

}  // namespace shell::gtk
