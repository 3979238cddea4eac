#include "platform/atomic_file.hpp"

#include "platform/user_file.hpp"
#include "shell/try.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

namespace platform {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::error_code> last_error() {
  return std::unexpected(std::error_code(errno, std::generic_category()));
}

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporaryDigits = 16;

// An unused name beside the target, created by this call alone: O_EXCL refuses whatever stands
// at the name (a leftover, a planted link), and another name is drawn. Nobody else may open it
// (0600) until its mode is set.
int create_temporary(const fs::path& path, std::string& temporary) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%s%08x%08x", kTemporaryMark.data(), random(), random());
    temporary = path.string() + suffix;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The rename is an entry of the folder: it is on the disk once the folder is. A file system that
// cannot sync a folder (EINVAL) keeps its entries by its own rules.
bool sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

// The <name> of "<name>.tmp-<16 hex digits>", as create_temporary names them.
std::optional<std::string_view> temporary_of(std::string_view entry) {
  if (entry.size() <= kTemporaryMark.size() + kTemporaryDigits) return std::nullopt;
  const auto digits = entry.substr(entry.size() - kTemporaryDigits);
  if (!std::all_of(digits.begin(), digits.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  const auto name = entry.substr(0, entry.size() - kTemporaryDigits - kTemporaryMark.size());
  if (!entry.substr(name.size()).starts_with(kTemporaryMark)) return std::nullopt;
  return name;
}

}  // namespace

std::expected<void, std::error_code> write_file_atomic(const fs::path& path, std::string_view data,
                                                       const AtomicWriteOptions& options) {
  const fs::path folder = path.parent_path();
  if (options.create_parent && !folder.empty()) {
    VANTOREL_TRY(create_folders(folder));
  }
  struct stat existing {};
  const bool keep_mode =
      options.keep_existing_mode && ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  std::string temporary;
  // The mode is set exactly once the file is ours (the umask only narrows what open(2) gives).
  const int fd = create_temporary(path, temporary);
  if (fd < 0) return last_error();
  const mode_t mode = keep_mode ? existing.st_mode & 07777 : options.mode;
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, data) && (!options.sync || ::fsync(fd) == 0);
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  if (options.sync && !sync_folder(folder)) return last_error();
  return {};
}

std::vector<std::string> remove_leftover_temporaries(const fs::path& folder,
                                                     const std::function<bool(std::string_view name)>& ours) {
  std::vector<std::string> removed;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!entries) {
    if (fd >= 0) ::close(fd);
    return removed;
  }
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    const auto target = temporary_of(name);
    if (!target || !ours(*target)) continue;
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if (::unlinkat(fd, entry->d_name, 0) == 0) removed.emplace_back(name);
  }
  ::closedir(entries);
  return removed;
}

}  // namespace platform
