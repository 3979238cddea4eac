// The shared state file of the vJoy stand-in. Compiled into the library and into `platform`
// (for the program's tests, which read the state back): each copy watches its own mappings.
#include "platform/signal_chain.hpp"
#include "platform/user_file.hpp"
#include "platform/vjoy.hpp"

#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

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

// ---- the mappings' SIGBUS handler ------------------------------------------------------------
//
// The mappings of this copy, each with the descriptor of its file, in slots that the handler
// reads without a lock: a slot's descriptor is set before its address and cleared after it. A
// process maps the state once (a test a few times); a mapping beyond the slots goes unwatched.
struct Watched {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<int> fd{-1};
};
std::array<Watched, 8> g_watched;
struct sigaction g_previous {};

void on_sigbus(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  // Only the kernel's report of a page the file no longer has; a SIGBUS sent by kill is not one.
  if (info->si_code == BUS_ADRERR) {
    for (auto& watched : g_watched) {
      const std::uintptr_t begin = watched.begin.load(std::memory_order_acquire);
      if (begin == 0 || address - begin >= sizeof(StateFile)) continue;
      const int fd = watched.fd.load(std::memory_order_relaxed);
      // Sized again, the file has the page once more (zeros); the access that faulted runs again
      // on return. Where the file cannot grow, the process goes on with a page of its own.
      const int saved = errno;
      if (::ftruncate(fd, sizeof(StateFile)) != 0)
        ::mmap(reinterpret_cast<void*>(begin), sizeof(StateFile), PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      errno = saved;
      return;
    }
  }
  chain_to_previous(g_previous, signal, info, context);
}

void install_handler() {
  struct sigaction action {};
  action.sa_sigaction = on_sigbus;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &g_previous);
}

std::mutex g_watch_mutex;  // guards claiming and freeing the slots; the handler takes no lock

void watch(const StateFile* state, int fd) {
  static const bool installed = (install_handler(), true);
  (void)installed;
  std::lock_guard lock(g_watch_mutex);
  for (auto& watched : g_watched) {
    if (watched.begin.load(std::memory_order_relaxed) != 0) continue;
    watched.fd.store(fd, std::memory_order_relaxed);
    watched.begin.store(reinterpret_cast<std::uintptr_t>(state), std::memory_order_release);
    return;
  }
}

void unwatch(const StateFile* state) {
  std::lock_guard lock(g_watch_mutex);
  for (auto& watched : g_watched) {
    if (watched.begin.load(std::memory_order_relaxed) != reinterpret_cast<std::uintptr_t>(state)) continue;
    watched.begin.store(0, std::memory_order_release);
    watched.fd.store(-1, std::memory_order_relaxed);
    return;
  }
}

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
  StateMapping mapping(state, std::move(*file).unlock());
  if (fresh || !is_valid(*state)) write_default_state(*state);
  return mapping;
}

StateMapping::StateMapping(StateFile* state, FileDescriptor file) : state_(state), file_(std::move(file)) {
  watch(state_, file_.get());
}

bool StateMapping::whole() {
  if (is_valid(*state_)) return true;
  while (::flock(file_.get(), LOCK_EX) != 0)
    if (errno != EINTR) return false;
  struct stat info {};
  bool sized = ::fstat(file_.get(), &info) == 0;
  if (sized && static_cast<std::size_t>(info.st_size) < sizeof(StateFile))
    sized = ::ftruncate(file_.get(), sizeof(StateFile)) == 0;
  if (sized && !is_valid(*state_)) write_default_state(*state_);
  ::flock(file_.get(), LOCK_UN);
  return sized;
}

void StateMapping::release() {
  if (!state_) return;
  unwatch(state_);
  ::munmap(state_, sizeof(StateFile));
  state_ = nullptr;
  file_ = FileDescriptor();
}

StateMapping::StateMapping(StateMapping&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), file_(std::move(other.file_)) {}

StateMapping& StateMapping::operator=(StateMapping&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::exchange(other.state_, nullptr);
    file_ = std::move(other.file_);
  }
  return *this;
}

StateMapping::~StateMapping() { release(); }

}  // namespace platform::vjoy
