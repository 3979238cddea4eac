/*
 * Picks the backend at start: the window factory if there is one, a display is set and loopback
 * was not asked for, otherwise the loopback host, even when a window was requested.
 */
#include "shell/app.hpp"
#include "shell/log.hpp"
#include "shell/loopback.hpp"

#include <cstdlib>
#include <string_view>

namespace shell {

namespace {
constexpr log::Target kBackendLog{"shell::backend"};

// An unset variable and an empty one read the same, as empty.
std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}
}  // namespace

BackendFactory choose_backend(const AppNames& names, const BackendFactory& window) {
  const auto requested = env((names.env_prefix + "BACKEND").c_str());
  const bool display = !env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty();
  if (window) {
    if (requested != "loopback" && display) return window;
  } else if (requested == "gtk" || (requested.empty() && display)) {
    kBackendLog.warn("this build has no GTK window; using the loopback host");
  }
  return loopback::backend(loopback::options_from_environment(names.env_prefix));
}

}  // namespace shell
