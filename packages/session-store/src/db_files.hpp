// Where the database lives and who may read it.
#pragma once

#include "db.hpp"

#include "session_store/state.hpp"

#include <filesystem>

namespace session_store {

// `<roaming data folder>/Kormo/sessions.db`, creating the folder when missing.
Result<std::filesystem::path> db_path(const DataFolder& folder);

// Closes the folder of the database at `db_file` to other users (it loses its group and other
// bits) and makes the database 0600 when missing, before it is opened. A link in place of the
// folder is left as it is; failures are logged only.
void keep_folder_private(const std::filesystem::path& db_file);
// Closes the database and its -wal and -shm to other users (SQLite makes those with the
// database's mode), once the file is known to be the store's.
void keep_files_private(const std::filesystem::path& db_file);

}  // namespace session_store
