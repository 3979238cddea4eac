// The shared state file of the vJoy stand-in. Compiled into the library and into `platform`
// (for the program's tests, which read the state back).
#include "platform/user_file.hpp"
#include "platform/vjoy.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace platform::vjoy {

void write_default_state(StateFile& state) {
  std::memset(&state, 0, sizeof state);
  state.magic = kStateMagic;
  state.version = kStateVersion;
  state.driver_enabled = 1;
  DeviceSlot& first = state.devices[0];
  first.configured = 1;
  first.axis_mask = (1u << kAxisCount) - 1;
  first.button_count = 32;
}

std::expected<fs::path, std::string> state_path() {
  return runtime_file("VANTOREL_VJOY_STATE", "vantorel-vjoy", ".state");
}

namespace {

bool is_valid(const StateFile& state) { return state.magic == kStateMagic && state.version == kStateVersion; }

}  // namespace

std::expected<StateMapping, std::string> StateMapping::open(const fs::path& path) {
  // Only the user's own processes share the state; the lock serialises the first
  // initialisation between processes starting together.
  auto file = LockedUserFile::open(path, "state file");
  if (!file) return std::unexpected(file.error());
  bool fresh = static_cast<std::size_t>(file->size()) < sizeof(StateFile);
  if (fresh && ::ftruncate(file->fd(), sizeof(StateFile)) != 0) return std::unexpected(file->error("cannot size"));
  void* mapped = ::mmap(nullptr, sizeof(StateFile), PROT_READ | PROT_WRITE, MAP_SHARED, file->fd(), 0);
  if (mapped == MAP_FAILED) return std::unexpected(file->error("cannot map"));
  auto* state = static_cast<StateFile*>(mapped);
  if (fresh || !is_valid(*state)) write_default_state(*state);
  return StateMapping(state);  // the mapping stays valid once the file is closed
}

StateMapping::StateMapping(StateMapping&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }

StateMapping& StateMapping::operator=(StateMapping&& other) noexcept {
  if (this != &other) {
    if (state_) ::munmap(state_, sizeof(StateFile));
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

StateMapping::~StateMapping() {
  if (state_) ::munmap(state_, sizeof(StateFile));
}

}  // namespace platform::vjoy
