// The stored format: the schema batch and migration, and the check that a file is the store's.
#pragma once

#include "db.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace session_store {

// The store's application id ("Korm"), written into every file the store takes as its own.
inline constexpr std::int64_t kApplicationId = 0x4B6F726D;

// Refuses a file that is not the store's (another program's database that happens to lie at the
// store's path) before anything writes to it.
Result<void> check_store_file(Connection& db, const std::filesystem::path& file);

// Logs, runs the schema batch and the migration, marks the file as the store's, logs.
Result<void> init_schema(Connection& db);

// The column names of `table`, in declaration order.
Result<std::vector<std::string>> table_columns(Connection& db, std::string_view table);

// The UTC instant of a stored time text, whichever of the store's three forms it is in (the front
// end's "...T...Z", the store's "+00:00" and SQLite's "date time"): times are compared and ordered
// on this key, never as texts. A text SQLite cannot read gives NULL. The expression matches the
// store's indexes, so conditions and orders written with it use them.
std::string time_key(std::string_view column);

}  // namespace session_store
