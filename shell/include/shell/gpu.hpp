// Whether WebKit's compositing has a GPU to run on. WebKit composites a page with OpenGL; without
// a GPU render node (a virtual machine, a remote or virtual display) Mesa runs that GL on the CPU,
// where composited drawing costs several times what painting does.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace shell {

inline bool gpu_present() {
  if (const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE"); software && std::string_view(software) == "1")
    return false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace shell
