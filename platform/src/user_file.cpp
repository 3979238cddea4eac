// Compiled into `platform` and into libvJoyInterface.so, which share the vJoy state file.
#include "platform/user_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace fs = std::filesystem;

namespace {

std::string errno_text(const char* what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::optional<fs::path> runtime_dir() {
  struct stat folder {};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/' && ::stat(runtime, &folder) == 0 && S_ISDIR(folder.st_mode)) return fs::path(runtime);
  return std::nullopt;
}

fs::path runtime_file(const char* variable, std::string_view stem, std::string_view extension) {
  if (const char* explicit_path = std::getenv(variable); explicit_path && *explicit_path) return explicit_path;
  if (auto folder = runtime_dir()) return *folder / (std::string(stem) + std::string(extension));
  return fs::path("/tmp") / (std::string(stem) + "-" + std::to_string(::getuid()) + std::string(extension));
}

std::expected<LockedUserFile, std::string> LockedUserFile::open(const fs::path& path, std::string_view kind) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno_text("cannot open", path));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
    ::close(fd);
    return std::unexpected("not a " + std::string(kind) + " of this user: " + path.string());
  }
  ::flock(fd, LOCK_EX);
  return LockedUserFile(fd, info.st_size, path);
}

LockedUserFile::LockedUserFile(LockedUserFile&& other) noexcept
    : fd_(other.fd_), size_(other.size_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

LockedUserFile::~LockedUserFile() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

std::string LockedUserFile::error(const char* what) const { return errno_text(what, path_); }

}  // namespace platform
