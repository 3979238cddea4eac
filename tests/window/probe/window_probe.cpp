// What the window's tests cannot see through WebDriver, read from the X display as a person sees
// it: the program's own window (found by its process id), its state, its pixels, and a key
// pressed on it. WebDriver sees only the web view's page; a frame drawn before the page, a notice
// of the window's own or a minimised window are outside it.
//
//   window_probe find <pid>                   "<id> <viewable|unmapped> <normal|iconic|withdrawn|none>"
//   window_probe shot <pid> <file.png>        the window's pixels as a PNG
//   window_probe watch <pid> <ms>             the colour at the window's centre, a line "<ms> <r> <g> <b>"
//                                             each time it changes, from the window's first frame on
//   window_probe key <pid> <keysym>           focuses the window and presses the key (XTest)
//   window_probe close <pid>                  asks the window to close, as its title bar's button does
//   window_probe click <pid> <x> <y> <button> moves the pointer to (x, y) in the window and clicks (XTest)
//   window_probe minimise <pid>               asks the window manager to minimise the window
//   window_probe cover 0                      a game's full-screen window in front of every other, until
//                                             the probe is ended; "covering" once it is on screen
//   window_probe desktop <n>                  asks the window manager to show workspace n (from 0)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

long property_cardinal(Display* display, Window w, Atom name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long value = -1;
  if (XGetWindowProperty(display, w, name, 0, 1, False, type, &actual, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32)
    value = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return value;
}

// The program's top-level window: of the windows that carry its process id, the largest one (GTK
// also makes a small leader window that is never shown). Searched two levels down, since a window
// manager puts each client window inside a frame of its own.
Window find_window(Display* display, long pid) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Window best = 0;
  long best_area = -1;
  std::vector<Window> level{DefaultRootWindow(display)};
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window parent : level) {
      Window root_return, parent_return, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) continue;
      for (unsigned int i = 0; i < count; ++i) {
        next.push_back(children[i]);
        if (property_cardinal(display, children[i], pid_atom, XA_CARDINAL) != pid) continue;
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a)) continue;
        const long area = static_cast<long>(a.width) * a.height;
        if (area > best_area) {
          best_area = area;
          best = children[i];
        }
      }
      if (children) XFree(children);
    }
    level.swap(next);
  }
  return best;
}

const char* wm_state(Display* display, Window w) {
  const Atom state = XInternAtom(display, "WM_STATE", False);
  switch (property_cardinal(display, w, state, state)) {
    case NormalState: return "normal";
    case IconicState: return "iconic";
    case WithdrawnState: return "withdrawn";
    default: return "none";
  }
}

bool viewable(Display* display, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
}

GdkPixbuf* capture(Window w) {
  GdkDisplay* gdk = gdk_display_get_default();
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(gdk, w);
  if (!foreign) return nullptr;
  const int width = gdk_window_get_width(foreign), height = gdk_window_get_height(foreign);
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(foreign, 0, 0, width, height);
  g_object_unref(foreign);
  return pixels;
}

// The mean colour of a 32 x 32 square at the window's centre.
bool centre_colour(Window w, int rgb[3]) {
  GdkDisplay* gdk = gdk_display_get_default();
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(gdk, w);
  if (!foreign) return false;
  const int width = gdk_window_get_width(foreign), height = gdk_window_get_height(foreign);
  const int side = std::min({32, width, height});
  GdkPixbuf* pixels =
      side > 0 ? gdk_pixbuf_get_from_window(foreign, (width - side) / 2, (height - side) / 2, side, side) : nullptr;
  g_object_unref(foreign);
  if (!pixels) return false;
  const int stride = gdk_pixbuf_get_rowstride(pixels), channels = gdk_pixbuf_get_n_channels(pixels);
  const guchar* data = gdk_pixbuf_get_pixels(pixels);
  long sum[3] = {0, 0, 0};
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += data[y * stride + x * channels + c];
  for (int c = 0; c < 3; ++c) rgb[c] = static_cast<int>(sum[c] / (side * side));
  g_object_unref(pixels);
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: window_probe find|shot|watch|key|close|click|minimise <pid> [file|ms|keysym|x y button], "
               "cover 0, desktop <n>\n");
  return 2;
}

// A message to the window manager about `w` (EWMH: sent to the root window).
void tell_window_manager(Display* display, Window w, const char* message, long first, long second = 0) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(display, message, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = first;
  event.xclient.data.l[1] = second;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

// What a game does to the desktop: a window of the whole screen, full-screen in the window
// manager's sense, in front of every other and focused, that paints itself black. It stays until
// the probe is ended (SIGTERM).
int cover(Display* display) {
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const Window game = XCreateSimpleWindow(display, root, 0, 0, DisplayWidth(display, screen),
                                          DisplayHeight(display, screen), 0, 0, BlackPixel(display, screen));
  XStoreName(display, game, "game stand-in");
  Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
  XChangeProperty(display, game, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&fullscreen), 1);
  XSelectInput(display, game, StructureNotifyMask | VisibilityChangeMask);
  XMapRaised(display, game);
  bool said = false;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    // On screen once nothing covers any of it.
    if (!said && event.type == VisibilityNotify && event.xvisibility.state == VisibilityUnobscured) {
      std::puts("covering");
      std::fflush(stdout);
      said = true;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  gdk_set_allowed_backends("x11");
  if (!gdk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "window_probe: no X display\n");
    return 1;
  }
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const std::string what = argv[1];
  const long pid = std::strtol(argv[2], nullptr, 10);
  gdk_x11_display_error_trap_push(gdk_display_get_default());

  if (what == "cover") return cover(display);
  if (what == "desktop") {
    tell_window_manager(display, DefaultRootWindow(display), "_NET_CURRENT_DESKTOP", pid, CurrentTime);
    return 0;
  }

  if (what == "watch") {
    if (argc < 4) return usage();
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::milliseconds(std::atol(argv[3]));
    int last[3] = {-1, -1, -1};
    while (std::chrono::steady_clock::now() < until) {
      const Window w = find_window(display, pid);
      int rgb[3];
      if (w && viewable(display, w) && centre_colour(w, rgb) && std::memcmp(rgb, last, sizeof rgb) != 0) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::printf("%lld %d %d %d\n", static_cast<long long>(ms.count()), rgb[0], rgb[1], rgb[2]);
        std::fflush(stdout);
        std::memcpy(last, rgb, sizeof rgb);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }

  // "root": the whole screen, with the windows that are not the program's top level (menus).
  const Window w = std::string(argv[2]) == "root" ? DefaultRootWindow(display) : find_window(display, pid);
  if (!w) {
    std::fprintf(stderr, "window_probe: no window of process %ld\n", pid);
    return 1;
  }
  if (what == "find") {
    std::printf("0x%lx %s %s\n", w, viewable(display, w) ? "viewable" : "unmapped", wm_state(display, w));
    return 0;
  }
  if (what == "shot") {
    if (argc < 4) return usage();
    GdkPixbuf* pixels = capture(w);
    if (!pixels || !gdk_pixbuf_save(pixels, argv[3], "png", nullptr, nullptr)) {
      std::fprintf(stderr, "window_probe: the window could not be read\n");
      return 1;
    }
    g_object_unref(pixels);
    return 0;
  }
  if (what == "key") {
    if (argc < 4) return usage();
    const KeySym sym = XStringToKeysym(argv[3]);
    if (sym == NoSymbol) return usage();
    XSetInputFocus(display, w, RevertToParent, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display, sym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
    return 0;
  }
  if (what == "click") {
    if (argc < 6) return usage();
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, w, DefaultRootWindow(display), std::atoi(argv[3]), std::atoi(argv[4]), &x, &y,
                          &child);
    const unsigned button = static_cast<unsigned>(std::atoi(argv[5]));
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
    return 0;
  }
  if (what == "minimise") {
    XIconifyWindow(display, w, DefaultScreen(display));
    XSync(display, False);
    return 0;
  }
  if (what == "close") {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, w, False, NoEventMask, &event);
    XSync(display, False);
    return 0;
  }
  return usage();
}
