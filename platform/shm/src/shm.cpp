// Named pages as files of the shm folder, named events as POSIX semaphores.
#include "platform/shm.hpp"
#include "shell/try.hpp"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

namespace platform::shm {
namespace {

constexpr std::string_view kDefaultFolder = "/dev/shm";

std::string errno_text(int error) { return std::strerror(error); }

// FNV-1a: stable across builds, so a fixture in one program and a reader in another agree.
std::uint32_t folder_tag(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

// The shm folder is shared by every user of the machine (mode 1777), unlike a Windows session's
// own named objects: only what this process's own user made may feed it. The sticky bit keeps
// another user from replacing a file of ours, so a file found to be ours stays ours.
bool owned_here(const struct stat& info) { return info.st_uid == ::geteuid(); }

// A local name must stay one plain file name inside the folder.
bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::filesystem::path folder() {
  const char* dir = std::getenv("VANTOREL_SHM_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::path(kDefaultFolder);
}

std::string local_name(std::string_view windows_name) {
  for (std::string_view prefix : {std::string_view("Local\\"), std::string_view("Global\\")}) {
    if (windows_name.starts_with(prefix)) return std::string(windows_name.substr(prefix.size()));
  }
  return std::string(windows_name);
}

std::expected<std::filesystem::path, std::string> path_for(std::string_view windows_name) {
  std::string name = local_name(windows_name);
  if (!is_plain_file_name(name)) {
    return std::unexpected(fmt::format("invalid shared memory name `{}`", windows_name));
  }
  return folder() / name;
}

bool exists(std::string_view windows_name) {
  auto path = path_for(windows_name);
  if (!path) return false;
  struct stat info {};
  return ::lstat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && owned_here(info);
}

bool owned_by_another_user(std::string_view windows_name) {
  auto path = path_for(windows_name);
  if (!path) return false;
  struct stat info {};
  return ::lstat(path->c_str(), &info) == 0 && !owned_here(info);
}

// ---- Mapping ----------------------------------------------------------------------------

namespace {

std::expected<Mapping, std::string> map_descriptor(int fd, std::string_view name, bool writable,
                                                   std::filesystem::path path, auto make) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(fmt::format("cannot read shared memory `{}`: {}", name, errno_text(error)));
  }
  if (!owned_here(info)) {
    ::close(fd);
    return std::unexpected(fmt::format("shared memory `{}` belongs to another user", name));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(fmt::format("shared memory `{}` is not a file", name));
  }
  if (info.st_size <= 0) {
    ::close(fd);
    return std::unexpected(fmt::format("shared memory `{}` is empty", name));
  }
  auto size = static_cast<std::size_t>(info.st_size);
  // The page may be cut short while it is mapped: its reads are guarded from the first one on.
  guard_page_reads();
  int protection = writable ? (PROT_READ | PROT_WRITE) : PROT_READ;
  void* data = ::mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
  int error = errno;
  ::close(fd);
  if (data == MAP_FAILED) {
    return std::unexpected(fmt::format("cannot map shared memory `{}`: {}", name, errno_text(error)));
  }
  return make(static_cast<std::byte*>(data), size,
              Mapping::Origin{std::move(path), static_cast<std::uint64_t>(info.st_dev),
                              static_cast<std::uint64_t>(info.st_ino)});
}

}  // namespace

std::expected<Mapping, std::string> Mapping::open(std::string_view windows_name, Access access) {
  auto path = VANTOREL_TRY(path_for(windows_name));
  bool writable = access == Access::read_write;
  // Anyone may make a FIFO or a device node under a page's name in the shared folder: the open
  // must not wait for a writer (O_NONBLOCK), and what it opened is refused below unless it is a
  // plain file of ours, before a byte of it is read.
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    // A page of another user's that we may not even open is refused for what it is.
    if (error == EACCES && owned_by_another_user(windows_name))
      return std::unexpected(fmt::format("shared memory `{}` belongs to another user", windows_name));
    return std::unexpected(fmt::format("cannot open shared memory `{}`: {}", windows_name, errno_text(error)));
  }
  return map_descriptor(fd, windows_name, writable, std::move(path),
                        [&](std::byte* data, std::size_t size, Mapping::Origin origin) {
                          return Mapping(data, size, writable, std::move(origin));
                        });
}

std::expected<Mapping, std::string> Mapping::create(std::string_view windows_name, std::size_t size) {
  auto path = VANTOREL_TRY(path_for(windows_name));
  if (size == 0) return std::unexpected(fmt::format("shared memory `{}` needs a size", windows_name));
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return std::unexpected(fmt::format("cannot create shared memory `{}`: {}", windows_name, errno_text(errno)));
  }
  if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(fmt::format("cannot size shared memory `{}`: {}", windows_name, errno_text(error)));
  }
  return map_descriptor(fd, windows_name, true, std::move(path),
                        [&](std::byte* data, std::size_t mapped, Mapping::Origin origin) {
                          return Mapping(data, mapped, true, std::move(origin));
                        });
}

void Mapping::remove(std::string_view windows_name) {
  if (auto path = path_for(windows_name)) ::unlink(path->c_str());
}

Mapping::Mapping(Mapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      writable_(other.writable_),
      origin_(std::exchange(other.origin_, {})) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    writable_ = other.writable_;
    origin_ = std::exchange(other.origin_, {});
  }
  return *this;
}

bool Mapping::published() const {
  if (data_ == nullptr || origin_.path.empty()) return false;
  struct stat info {};
  if (::lstat(origin_.path.c_str(), &info) != 0) return false;
  return static_cast<std::uint64_t>(info.st_dev) == origin_.device &&
         static_cast<std::uint64_t>(info.st_ino) == origin_.inode;
}

Mapping::~Mapping() { release(); }

void Mapping::release() noexcept {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

// ---- Event ------------------------------------------------------------------------------

std::string semaphore_name(std::string_view windows_name) {
  std::string name = "/" + local_name(windows_name);
  std::string dir = folder().string();
  if (dir != kDefaultFolder) name += fmt::format(".{:08x}", folder_tag(dir));
  return name;
}

namespace {

// A semaphore name is one path component after the leading "/".
bool valid_semaphore_name(const std::string& name) {
  return name.size() > 1 && name.size() < 250 && is_plain_file_name(std::string_view(name).substr(1));
}

}  // namespace

namespace {

// The file glibc keeps a named semaphore in.
std::string semaphore_file(const std::string& name) { return "/dev/shm/sem." + name.substr(1); }

// The semaphore's file as it stands: its identity when it is a plain file of ours, ENOENT when it
// is missing, EACCES when it is anything else.
std::expected<std::pair<dev_t, ino_t>, int> own_semaphore_file(const std::string& name) {
  struct stat info {};
  if (::lstat(semaphore_file(name).c_str(), &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode) || !owned_here(info)) return std::unexpected(EACCES);
  return std::pair{info.st_dev, info.st_ino};
}

// sem_open gives no descriptor to check, so the file is checked before and after: the one that
// was opened is the one that was ours on both sides.
std::expected<sem_t*, int> open_own_semaphore(const std::string& name) {
  auto before = VANTOREL_TRY(own_semaphore_file(name));
  sem_t* semaphore = ::sem_open(name.c_str(), 0);
  if (semaphore == SEM_FAILED) return std::unexpected(errno);
  auto after = own_semaphore_file(name);
  if (!after || *after != before) {
    ::sem_close(semaphore);
    return std::unexpected(EACCES);
  }
  return semaphore;
}

}  // namespace

std::expected<Event, std::string> Event::open(std::string_view windows_name, std::string_view beside_mapping) {
  std::string name = semaphore_name(windows_name);
  if (!valid_semaphore_name(name)) {
    return std::unexpected(fmt::format("invalid event name `{}`", windows_name));
  }
  auto semaphore = open_own_semaphore(name);
  if (semaphore) return Event(*semaphore);
  // Another user's semaphore counts as none: beside our own page we poll, so nobody else can
  // either wake the reader or keep it from connecting.
  const int error = semaphore.error();
  if ((error == ENOENT || error == EACCES) && !beside_mapping.empty() && exists(beside_mapping)) return Event(nullptr);
  if (error == EACCES) return std::unexpected(fmt::format("event `{}` belongs to another user", windows_name));
  return std::unexpected(fmt::format("cannot open event `{}`: {}", windows_name, errno_text(error)));
}

std::expected<Event, std::string> Event::create(std::string_view windows_name) {
  std::string name = semaphore_name(windows_name);
  if (!valid_semaphore_name(name)) {
    return std::unexpected(fmt::format("invalid event name `{}`", windows_name));
  }
  sem_t* semaphore = ::sem_open(name.c_str(), O_CREAT, 0600, 0);
  if (semaphore == SEM_FAILED) {
    return std::unexpected(fmt::format("cannot create event `{}`: {}", windows_name, errno_text(errno)));
  }
  return Event(semaphore);
}

void Event::remove(std::string_view windows_name) {
  std::string name = semaphore_name(windows_name);
  if (valid_semaphore_name(name)) ::sem_unlink(name.c_str());
}

Event::Event(Event&& other) noexcept : semaphore_(std::exchange(other.semaphore_, nullptr)) {}

Event& Event::operator=(Event&& other) noexcept {
  if (this != &other) {
    release();
    semaphore_ = std::exchange(other.semaphore_, nullptr);
  }
  return *this;
}

Event::~Event() { release(); }

void Event::release() noexcept {
  if (semaphore_ != nullptr) ::sem_close(static_cast<sem_t*>(semaphore_));
  semaphore_ = nullptr;
}

bool Event::wait(std::chrono::milliseconds timeout) const {
  if (timeout < std::chrono::milliseconds::zero()) timeout = std::chrono::milliseconds::zero();
  if (semaphore_ == nullptr) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  auto* semaphore = static_cast<sem_t*>(semaphore_);
  struct timespec deadline {};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  deadline.tv_sec += static_cast<time_t>(whole.count());
  deadline.tv_nsec += static_cast<long>(std::chrono::nanoseconds(timeout - whole).count());
  if (deadline.tv_nsec >= 1'000'000'000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000L;
  }
  while (true) {
    if (::sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void Event::signal() const {
  if (semaphore_ != nullptr) ::sem_post(static_cast<sem_t*>(semaphore_));
}

}  // namespace platform::shm
