// Files that only the user's own processes share, mapped by each of them: the vJoy state file
// and the memory keyboard's record.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// $XDG_RUNTIME_DIR when it is an absolute path of a folder; a relative path, a folder gone or a
// file counts as unset.
std::optional<std::filesystem::path> runtime_dir();

// `$<variable>` when set, else `<runtime_dir()>/<file>`, else `/tmp/<stem>-<uid><extension>`
// (file = stem + extension).
std::filesystem::path runtime_file(const char* variable, std::string_view stem, std::string_view extension);

// A shared user file, opened read-write (created 0600 when missing) and locked exclusively, so
// that processes starting together set it up once. The fallback folder is /tmp, where anyone may
// plant a link: a link is never followed, and only a regular file of this user is accepted
// ("not a <kind> of this user: <path>"). Dropping it unlocks and closes the descriptor; a
// mapping made from it stays valid.
class LockedUserFile {
 public:
  static std::expected<LockedUserFile, std::string> open(const std::filesystem::path& path, std::string_view kind);
  LockedUserFile(LockedUserFile&& other) noexcept;
  LockedUserFile& operator=(LockedUserFile&&) = delete;
  ~LockedUserFile();

  int fd() const { return fd_; }
  off_t size() const { return size_; }
  // "<what> <path>: <errno text>", for the caller's own failures on the file.
  std::string error(const char* what) const;

 private:
  LockedUserFile(int fd, off_t size, std::filesystem::path path) : fd_(fd), size_(size), path_(std::move(path)) {}
  int fd_ = -1;
  off_t size_ = 0;
  std::filesystem::path path_;
};

}  // namespace platform
