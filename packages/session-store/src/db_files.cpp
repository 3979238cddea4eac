// Where the database lives and who may read it: the data folder's path, and the modes of the
// folder and of the database's files.
#include "db_files.hpp"

#include "platform/paths.hpp"
#include "platform/user_file.hpp"
#include "shell/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace session_store {
namespace {

void close_to_others(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  constexpr auto others = fs::perms::group_all | fs::perms::others_all;
  std::error_code ec;
  if ((fs::status(path, ec).permissions() & others) == fs::perms::none) return;
  fs::permissions(path, others, fs::perm_options::remove, ec);
  if (ec) kDbLog.warn("cannot close {} to other users: {}", path.string(), ec.message());
}

}  // namespace

std::expected<std::filesystem::path, std::string> roaming_data_folder() {
  auto folder = platform::paths::roaming_data_dir();
  if (folder.empty()) return std::unexpected(std::string("Could not find data directory"));
  return folder;
}

Result<std::filesystem::path> db_path(const DataFolder& folder) {
  auto base = folder();
  if (!base) return std::unexpected(StoreError{StoreError::Kind::io, base.error()});
  std::filesystem::path dir = *base / "Kormo";
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) {
    // Private whatever the umask, the data folder above it too when it is missing.
    if (auto made = platform::create_folders(dir); !made)
      return std::unexpected(StoreError{StoreError::Kind::io, made.error().message()});
  }
  return dir / "sessions.db";
}

void keep_folder_private(const std::filesystem::path& db_file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::symlink_status(db_file.parent_path(), ec).type() == fs::file_type::directory)
    close_to_others(db_file.parent_path());
  // An empty file is an empty database to SQLite.
  if (const int fd = ::open(db_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
}

void keep_files_private(const std::filesystem::path& db_file) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path file = db_file.string() + suffix;
    if (std::filesystem::exists(file, ec)) close_to_others(file);
  }
}

}  // namespace session_store
