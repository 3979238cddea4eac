// Compiled into `platform` and into libvJoyInterface.so, which share the vJoy state file.
#include "platform/user_file.hpp"

#include "platform/paths.hpp"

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

// Opens `path` as open(2) takes `flags` without ever waiting on a FIFO or a device (the descriptor
// stays non-blocking, which a regular file ignores), and refuses whatever opened unless it is a
// regular file of `owner`, before a byte of it is read.
std::expected<FileDescriptor, OwnFileError> open_checked(const fs::path& path, int flags, mode_t mode, Owner owner) {
  FileDescriptor fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode));
  if (!fd) return std::unexpected(OwnFileError{errno, false, errno_text("cannot open", path)});
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return std::unexpected(OwnFileError{errno, false, errno_text("cannot read", path)});
  if (!S_ISREG(info.st_mode))
    return std::unexpected(OwnFileError{EACCES, true, path.string() + " is not a regular file"});
  const bool owned = owner == Owner::root
                         ? info.st_uid == 0
                         : info.st_uid == ::geteuid() || (owner == Owner::user_or_root && info.st_uid == 0);
  if (!owned) return std::unexpected(OwnFileError{EACCES, true, path.string() + " belongs to another user"});
  return fd;
}

// What the file that opened holds, up to `limit` bytes; or why it did not open.
std::expected<std::string, OwnFileError> read_whole(std::expected<FileDescriptor, OwnFileError> fd,
                                                    const fs::path& path, std::size_t limit) {
  if (!fd) return std::unexpected(std::move(fd.error()));
  std::string data;
  for (char buffer[8192];;) {
    const auto n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(OwnFileError{errno, false, errno_text("cannot read", path)});
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > limit)
      return std::unexpected(OwnFileError{EFBIG, false, path.string() + " is larger than expected"});
  }
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<FileDescriptor, OwnFileError> open_own_file(const fs::path& path, int flags, mode_t mode, Owner owner) {
  return open_checked(path, flags | O_NOFOLLOW, mode, owner);
}

std::expected<FileDescriptor, OwnFileError> open_installed_file(const fs::path& path, Owner owner) {
  return open_checked(path, O_RDONLY, 0, owner);
}

std::expected<std::string, OwnFileError> read_own_file(const fs::path& path, std::size_t limit, Owner owner) {
  return read_whole(open_own_file(path, O_RDONLY, 0, owner), path, limit);
}

std::expected<std::string, OwnFileError> read_installed_file(const fs::path& path, std::size_t limit, Owner owner) {
  return read_whole(open_installed_file(path, owner), path, limit);
}

std::expected<void, std::error_code> create_folders(const fs::path& path) {
  fs::path folder;
  for (const fs::path& part : path) {
    folder /= part;
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) continue;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return {};
}

bool is_private_folder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

std::optional<fs::path> session_runtime_dir() {
  // Some containers name the shared temporary folder: the files that only this user's processes
  // may share would lie open to every user there again.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/' && is_private_folder(runtime)) return fs::path(runtime);
  return std::nullopt;
}

std::expected<fs::path, std::string> fallback_runtime_dir() {
  const fs::path folder = paths::cache_dir() / "vantorel" / "run";
  if (auto made = create_folders(folder); !made)
    return std::unexpected("cannot create " + folder.string() + ": " + made.error().message());
  if (!is_private_folder(folder)) return std::unexpected(folder.string() + " is not a private folder of this user");
  return folder;
}

std::expected<fs::path, std::string> runtime_dir() {
  if (auto session = session_runtime_dir()) return *session;
  return fallback_runtime_dir();
}

std::expected<fs::path, std::string> runtime_file(const char* variable, std::string_view stem,
                                                  std::string_view extension) {
  if (const char* explicit_path = std::getenv(variable); explicit_path && *explicit_path)
    return fs::path(explicit_path);
  auto folder = runtime_dir();
  if (!folder) return std::unexpected(folder.error());
  return *folder / (std::string(stem) + std::string(extension));
}

std::expected<LockedUserFile, std::string> LockedUserFile::open(const fs::path& path, std::string_view kind) {
  auto file = open_own_file(path, O_RDWR | O_CREAT);
  if (!file && file.error().refused)
    return std::unexpected("not a " + std::string(kind) + " of this user: " + path.string());
  if (!file) return std::unexpected(file.error().text);
  // The size is read once the lock is held: a process that held it first may have set the file
  // up meanwhile, and a size read before would have this one set it up again over the first's.
  while (::flock(file->get(), LOCK_EX) != 0)
    if (errno != EINTR) return std::unexpected(errno_text("cannot lock", path));
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return std::unexpected(errno_text("cannot read", path));
  return LockedUserFile(std::move(*file), info.st_size, path);
}

LockedUserFile::~LockedUserFile() {
  if (fd_) ::flock(fd_.get(), LOCK_UN);
}

std::string LockedUserFile::error(const char* what) const { return errno_text(what, path_); }

}  // namespace platform
