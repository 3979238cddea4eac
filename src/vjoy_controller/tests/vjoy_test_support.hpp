// What the controller's suites share: the built libvJoyInterface.so with its memory backend in
// a temporary folder of this process, and the device state it leaves in the shared file.
#pragma once

#include "vjoy_controller/vjoy_library.hpp"

#include "platform/vjoy.hpp"

#include "built_path.hpp"
#include "temp_folder.hpp"

#include <cstdlib>
#include <filesystem>

namespace vantorel::testing {

// A folder of this process's own, removed at exit. The first call also points the library at
// the memory backend and a state file in it, before anything loads the library.
inline const std::filesystem::path& test_dir() {
  struct Dir {
    TempFolder folder{"vjoy-ctl"};
    Dir() {
      ::setenv("VANTOREL_VJOY_BACKEND", "memory", 1);
      ::setenv("VANTOREL_VJOY_STATE", (folder / "vjoy.state").c_str(), 1);
    }
  };
  static const Dir dir;
  return dir.folder.path();
}

// The built library, loaded directly (without the installed-places search and its waits).
inline const VJoyApi* built_library() {
  test_dir();
  static const VJoyApi* const api = [] {
    auto library = platform::vjoy::Library::open(vantorel::testing::built_path(VJOY_LIBRARY_FILE));
    if (!library) std::abort();
    return new VJoyApi(vjoy_resolve_api(std::move(*library)));
  }();
  return api;
}

inline const VJoyApi* no_library() { return nullptr; }

// The shared state, reset to a default installation (device 1: eight axes, 32 buttons).
class MemoryVJoy {
 public:
  MemoryVJoy() : mapping_(open()) { platform::vjoy::write_default_state(mapping_.state()); }
  platform::vjoy::StateFile& state() { return mapping_.state(); }
  platform::vjoy::DeviceSlot& device(std::uint32_t id) { return mapping_.state().devices[id - 1]; }

 private:
  static platform::vjoy::StateMapping open() {
    auto mapping = platform::vjoy::StateMapping::open(test_dir() / "vjoy.state");
    if (!mapping) std::abort();
    return std::move(*mapping);
  }
  platform::vjoy::StateMapping mapping_;
};

}  // namespace vantorel::testing
