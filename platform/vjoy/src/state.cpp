// The shared state file of the vJoy stand-in. Compiled into the library and into `platform`
// (for the program's tests, which read the state back).
#include <platform/vjoy.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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

fs::path state_path() {
  if (const char* explicit_path = std::getenv("VANTOREL_VJOY_STATE"); explicit_path && *explicit_path)
    return explicit_path;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return fs::path(runtime) / "vantorel-vjoy.state";
  return fs::path("/tmp") / ("vantorel-vjoy-" + std::to_string(::getuid()) + ".state");
}

namespace {

std::string errno_text(const char* what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

bool is_valid(const StateFile& state) {
  return state.magic == kStateMagic && state.version == kStateVersion;
}

}  // namespace

std::expected<StateMapping, std::string> StateMapping::open(const fs::path& path) {
  // Only the user's own processes share the state. The fallback folder is /tmp, where anyone
  // may plant a link: never follow one, and use only a regular file of our own.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno_text("cannot open", path));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
    ::close(fd);
    return std::unexpected("not a state file of this user: " + path.string());
  }
  // The lock only serialises the first initialisation between processes starting together.
  ::flock(fd, LOCK_EX);
  bool fresh = static_cast<std::size_t>(info.st_size) < sizeof(StateFile);
  if (fresh && ::ftruncate(fd, sizeof(StateFile)) != 0) {
    auto error = errno_text("cannot size", path);
    ::close(fd);
    return std::unexpected(error);
  }
  void* mapped = ::mmap(nullptr, sizeof(StateFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) {
    auto error = errno_text("cannot map", path);
    ::close(fd);
    return std::unexpected(error);
  }
  auto* state = static_cast<StateFile*>(mapped);
  if (fresh || !is_valid(*state)) write_default_state(*state);
  ::flock(fd, LOCK_UN);
  ::close(fd);  // the mapping stays valid without the descriptor
  return StateMapping(state);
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
