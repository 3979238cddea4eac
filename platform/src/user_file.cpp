// Compiled into `platform` and into libvJoyInterface.so, which share the vJoy state file.
#include "platform/user_file.hpp"

#include "platform/paths.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The user's own group: one of the user's name, with no other members (a user private group).
// The reentrant look-ups: other threads may look users up meanwhile.
bool own_group(gid_t gid) {
  if (gid != ::getegid()) return false;
  std::vector<char> buffer(16384);
  passwd user{};
  passwd* found_user = nullptr;
  if (::getpwuid_r(::geteuid(), &user, buffer.data(), buffer.size(), &found_user) != 0 || !found_user) return false;
  const std::string name = user.pw_name ? user.pw_name : "";
  struct group entry {};
  struct group* found_group = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found_group) != 0 || !found_group) return false;
  return !name.empty() && name == entry.gr_name && (!entry.gr_mem || !entry.gr_mem[0]);
}

bool others_may_write(const struct stat& info) {
  return (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && !own_group(info.st_gid));
}

bool ours_or_roots(const struct stat& info) { return info.st_uid == ::geteuid() || info.st_uid == 0; }

OwnFileError refused_link(std::string text) { return OwnFileError{ELOOP, true, std::move(text)}; }

// How many links a file of the user's may be kept through.
constexpr int kMaxLinks = 8;

}  // namespace

bool others_may_change(const fs::path& folder) {
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  if (ec) return true;
  fs::path at;
  struct stat above {};
  bool first = true;
  for (const fs::path& part : real) {
    at /= part;
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !ours_or_roots(info)) return true;
    // Only the sticky bit keeps others from replacing an entry of ours in a folder they may write.
    if (!first && others_may_write(above) && (above.st_mode & S_ISVTX) == 0) return true;
    above = info;
    first = false;
  }
  return others_may_write(above);
}

std::expected<fs::path, OwnFileError> follow_own_link(const fs::path& path) {
  fs::path current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat info {};
    const bool there = ::lstat(current.c_str(), &info) == 0;
    if (!there && errno != ENOENT)
      return std::unexpected(OwnFileError{errno, false, errno_text("cannot open", current)});
    if (!there || !S_ISLNK(info.st_mode)) {
      if (hop == 0) return path;
      if (others_may_change(current.parent_path()))
        return std::unexpected(
            refused_link(path.string() + " leads to " + current.string() + ", in a folder other users may change"));
      return current;
    }
    if (info.st_uid != ::geteuid())
      return std::unexpected(refused_link(current.string() + " is a link of another user"));
    if (others_may_change(current.parent_path()))
      return std::unexpected(refused_link(current.string() + " is a link in a folder other users may change"));
    std::error_code ec;
    const fs::path target = fs::read_symlink(current, ec);
    if (ec)
      return std::unexpected(OwnFileError{ec.value(), false, "cannot read " + current.string() + ": " + ec.message()});
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return std::unexpected(refused_link(path.string() + " leads through too many links"));
}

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

FileDescriptor LockedUserFile::unlock() && {
  ::flock(fd_.get(), LOCK_UN);
  return std::move(fd_);
}

}  // namespace platform
