// The user's XDG folders. Compiled into `platform` and into libvJoyInterface.so, whose runtime
// files fall back to a folder under the cache folder.
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::paths {

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return "/";
}

fs::path xdg_dir(const char* variable, std::string_view fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && *value == '/') return value;
  return home_dir() / fallback;
}

fs::path cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

}  // namespace platform::paths
