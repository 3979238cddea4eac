// Files of the user's own in folders that others may write to: the vJoy state file and the memory
// keyboard's record (mapped by each of the user's processes that share them), and every file the
// program reads from a user folder, where another program of the user's may plant anything.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace platform {

// An open file descriptor with one owner.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Why a file of the user's was not opened or read: the errno of the step that failed (ENOENT when
// nothing is there, ELOOP for a link), or EACCES with `refused` when what opened is not a regular
// file of this user; and the text for it ("cannot open <path>: <errno text>", "<path> is not a
// regular file", "<path> belongs to another user").
struct OwnFileError {
  int error = 0;
  bool refused = false;
  std::string text;
};

// Who may own a file that is read: this user alone (the program's own files), root as well
// (what an installation put in place: a game's files, a library), or root alone (the system's
// own files).
enum class Owner { user, user_or_root, root };

// Opens a file of this user's so that nothing planted at its name can stall or fool the caller: a
// link is never followed, a FIFO or a device is never waited on (the descriptor stays
// non-blocking, which a regular file ignores), and whatever opened is refused unless it is a
// regular file of the expected owner, before a byte of it is read. `flags` as open(2) takes them
// (O_RDONLY, O_RDWR, O_CREAT ...), and `mode` for a file it creates.
std::expected<FileDescriptor, OwnFileError> open_own_file(const std::filesystem::path& path, int flags,
                                                          mode_t mode = 0600, Owner owner = Owner::user);

// Opens, read-only, a file that an installation put in place (a library), where links are the
// rule (libX.so -> libX.so.1): a link is followed, and otherwise the file is opened and checked as
// `open_own_file` does, so that what the link leads to is never waited on and is refused unless
// it is a regular file of `owner`.
std::expected<FileDescriptor, OwnFileError> open_installed_file(const std::filesystem::path& path, Owner owner);

// The whole of a file, opened as `open_installed_file` does; a file longer than `limit` fails as
// with `read_own_file`.
std::expected<std::string, OwnFileError> read_installed_file(const std::filesystem::path& path, std::size_t limit,
                                                             Owner owner);

// The whole of a file, opened as `open_own_file` does; a file longer than `limit` fails ("<path>
// is larger than expected", EFBIG).
std::expected<std::string, OwnFileError> read_own_file(const std::filesystem::path& path,
                                                       std::size_t limit = std::numeric_limits<std::size_t>::max(),
                                                       Owner owner = Owner::user);

// Where a file of the user's really is when the user keeps it as a link (dotfile managers link
// ~/.config/mimeapps.list into a repository of theirs): `path` itself when it is no link (or is
// missing); else the file the links lead to, which may be missing too. A link is followed only
// where no other user could have made or changed it: each link on the way belongs to this user,
// and the folders that hold the links and the file, and every folder above them, are ones that no
// other user can change (see `others_may_change`). Anything else is refused (ELOOP, `refused`):
// "<path> is a link of another user", "<path> is a link in a folder other users may change",
// "<path> leads to <file>, in a folder other users may change", "<path> leads through too many links".
std::expected<std::filesystem::path, OwnFileError> follow_own_link(const std::filesystem::path& path);

// Whether another user could add, remove or replace what `folder` (an existing folder) holds: a
// folder on its way, or the folder itself, belongs to another user than this one and root, or may
// be written by others. The group may write where the group is the user's own (a group of the
// user's name with no other members, as desktops make them). A folder above that others may write
// to but that is sticky (the shared temporary folder) keeps the entries of this user's as they are.
bool others_may_change(const std::filesystem::path& folder);

// Makes the folders of `path` that are missing, each with mode 0700 whatever the umask (the XDG
// rule for the folders a program makes in the user's folders); the error of the first that could
// not be made. Folders that exist are left as they are.
std::expected<void, std::error_code> create_folders(const std::filesystem::path& path);

// Whether `path` is a private folder of this user: a folder (not a link to one) of this user's that
// no other user may enter or list.
bool is_private_folder(const std::filesystem::path& path);

// $XDG_RUNTIME_DIR when it is an absolute path of a private folder of this user (as
// `is_private_folder` says); a relative path, a folder gone, a file, a link or a folder that
// other users may enter (the shared temporary folder) counts as unset.
std::optional<std::filesystem::path> session_runtime_dir();

// Where the user's runtime files go when the session names no runtime folder:
// `<cache folder>/vantorel/run`. Unlike a folder of the shared temporary folder, no other user
// can make it first, since it lies in the user's own home. It is made private when missing and
// used only while it is private ("<folder> is not a private folder of this user").
std::expected<std::filesystem::path, std::string> fallback_runtime_dir();

// The session's runtime folder, else the fallback.
std::expected<std::filesystem::path, std::string> runtime_dir();

// `$<variable>` when set, else `<runtime_dir()>/<stem><extension>`.
std::expected<std::filesystem::path, std::string> runtime_file(const char* variable, std::string_view stem,
                                                               std::string_view extension);

// A shared user file, opened read-write (created 0600 when missing) and locked exclusively, so
// that processes starting together set it up once. It is opened as `open_own_file` does: a link
// is never followed, and only a regular file of this user is accepted ("not a <kind> of this
// user: <path>"). Dropping it unlocks and closes the descriptor; a
// mapping made from it stays valid.
class LockedUserFile {
 public:
  static std::expected<LockedUserFile, std::string> open(const std::filesystem::path& path, std::string_view kind);
  LockedUserFile(LockedUserFile&& other) noexcept = default;
  LockedUserFile& operator=(LockedUserFile&&) = delete;
  ~LockedUserFile();

  int fd() const { return fd_.get(); }
  // The size as the lock found it: what a process that held the lock before has set up.
  off_t size() const { return size_; }
  // "<what> <path>: <errno text>", for the caller's own failures on the file.
  std::string error(const char* what) const;
  // Unlocks and hands over the descriptor, for a caller that keeps the file open.
  FileDescriptor unlock() &&;

 private:
  LockedUserFile(FileDescriptor fd, off_t size, std::filesystem::path path)
      : fd_(std::move(fd)), size_(size), path_(std::move(path)) {}
  FileDescriptor fd_;
  off_t size_ = 0;
  std::filesystem::path path_;
};

}  // namespace platform
