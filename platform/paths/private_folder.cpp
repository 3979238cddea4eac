// The program's folders closed to other users, down to what lies in them.
//
// Folders are closed before what they hold is looked at: once a folder is this user's and 0700,
// no other user can put anything in it or swap an entry for a link while it is walked.
#include "platform/private_folder.hpp"

#include "platform/user_file.hpp"

#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultAcl = "system.posix_acl_default";
// Deeper folders are left as they are (the web view's cache goes some six deep): each level holds
// a descriptor while it is walked.
constexpr int kMaxDepth = 32;

// The default ACL "u::rwx,g::---,o::---" in the kernel's extended-attribute form.
std::string private_default_acl() {
  std::string acl;
  const posix_acl_xattr_header header{htole32(POSIX_ACL_XATTR_VERSION)};
  acl.append(reinterpret_cast<const char*>(&header), sizeof header);
  const std::pair<std::uint16_t, std::uint16_t> entries[] = {
      {ACL_USER_OBJ, ACL_READ | ACL_WRITE | ACL_EXECUTE}, {ACL_GROUP_OBJ, 0}, {ACL_OTHER, 0}};
  for (const auto& [tag, perm] : entries) {
    const posix_acl_xattr_entry entry{htole16(tag), htole16(perm),
                                      htole32(static_cast<std::uint32_t>(ACL_UNDEFINED_ID))};
    acl.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  }
  return acl;
}

bool default_acl_is_private(int fd, const std::string& wanted) {
  char current[64];
  const auto length = ::fgetxattr(fd, kDefaultAcl, current, sizeof current);
  return length == static_cast<ssize_t>(wanted.size()) && std::memcmp(current, wanted.data(), wanted.size()) == 0;
}

// A folder already open and checked as this user's: 0700, and the default ACL where the file
// system keeps ACLs (one that does not refuses it, and the closed folder is what keeps its files).
void close_folder(int fd, const struct stat& info, const std::string& acl) {
  if ((info.st_mode & 07777) != 0700) ::fchmod(fd, 0700);
  if (!default_acl_is_private(fd, acl)) ::fsetxattr(fd, kDefaultAcl, acl.data(), acl.size(), 0);
}

void close_entries(int folder, const std::string& acl, int depth) {
  if (depth > kMaxDepth) return;
  const int listed = ::dup(folder);
  DIR* entries = listed < 0 ? nullptr : ::fdopendir(listed);
  if (!entries) {
    if (listed >= 0) ::close(listed);
    return;
  }
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(entries)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != me) continue;
    if (S_ISREG(info.st_mode)) {
      if (info.st_mode & 077) ::fchmodat(folder, name, info.st_mode & 07700, 0);
      continue;
    }
    if (!S_ISDIR(info.st_mode)) continue;
    // A folder closed to its owner too (0000) opens once it is 0700.
    if ((info.st_mode & 0700) != 0700) ::fchmodat(folder, name, 0700, 0);
    const int child = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    struct stat opened {};
    if (::fstat(child, &opened) == 0 && opened.st_ino == info.st_ino && opened.st_dev == info.st_dev) {
      close_folder(child, opened, acl);
      close_entries(child, acl, depth + 1);
    }
    ::close(child);
  }
  ::closedir(entries);
}

}  // namespace

std::expected<void, std::string> make_private_tree(const fs::path& folder) {
  if (auto made = create_folders(folder); !made)
    return std::unexpected("cannot create " + folder.string() + ": " + made.error().message());
  const std::string refused = folder.string() + " is not a private folder of this user";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(refused);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected(refused);
  }
  const std::string acl = private_default_acl();
  close_folder(fd, info, acl);
  close_entries(fd, acl, 1);
  ::close(fd);
  if (!is_private_folder(folder)) return std::unexpected(refused);
  return {};
}

bool has_private_default_acl(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool closed = default_acl_is_private(fd, private_default_acl());
  ::close(fd);
  return closed;
}

}  // namespace platform
