// The stored format: the schema batch, the migration of older files, and the check that a file
// at the store's path is the store's own.
#include "schema.hpp"

#include "shell/log.hpp"
#include "shell/try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace session_store {
namespace {

// The stored format: seven tables and indexes 1 to 24. Every statement is IF NOT EXISTS, so the
// batch completes an older file and leaves a current one unchanged.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  simulator TEXT NOT NULL,
  track_name TEXT NOT NULL,
  track_config TEXT,
  track_length REAL,
  car_name TEXT,
  car_class TEXT,
  session_type TEXT NOT NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  archived_at TEXT,
  source TEXT NOT NULL,
  metadata TEXT,
  created_at TEXT DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS laps (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  lap_number INTEGER NOT NULL,
  lap_time REAL,
  sector1 REAL,
  sector2 REAL,
  sector3 REAL,
  is_valid INTEGER NOT NULL DEFAULT 1,
  position INTEGER,
  class_position INTEGER,
  fuel_used REAL,
  tire_compound TEXT,
  pitted INTEGER NOT NULL DEFAULT 0,
  completed_at TEXT,
  metadata TEXT,
  FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS device_sessions (
  id TEXT PRIMARY KEY,
  device_id TEXT NOT NULL,
  device_name TEXT NOT NULL,
  vendor_id INTEGER NOT NULL,
  product_id INTEGER NOT NULL,
  driving_session_id TEXT,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  total_events INTEGER NOT NULL DEFAULT 0,
  peak_rate REAL NOT NULL DEFAULT 0,
  profile_id TEXT,
  source TEXT NOT NULL,
  FOREIGN KEY (driving_session_id) REFERENCES sessions(id) ON DELETE SET NULL
);
CREATE TABLE IF NOT EXISTS drivers (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  platform_id TEXT,
  simulator TEXT NOT NULL,
  tag TEXT NOT NULL DEFAULT 'unknown',
  notes TEXT,
  races_together INTEGER NOT NULL DEFAULT 0,
  incident_count INTEGER NOT NULL DEFAULT 0,
  first_seen TEXT NOT NULL,
  last_seen TEXT NOT NULL,
  metadata TEXT,
  created_at TEXT DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS session_drivers (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  driver_id TEXT NOT NULL,
  driver_name TEXT NOT NULL,
  start_position INTEGER,
  finish_position INTEGER,
  car_name TEXT,
  rating INTEGER,
  safety_rating REAL,
  FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE,
  FOREIGN KEY (driver_id) REFERENCES drivers(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS incidents (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  driver_id TEXT NOT NULL,
  lap_number INTEGER,
  location TEXT,
  severity TEXT NOT NULL DEFAULT 'minor',
  their_fault INTEGER NOT NULL DEFAULT 0,
  description TEXT,
  recorded_at TEXT NOT NULL,
  FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE,
  FOREIGN KEY (driver_id) REFERENCES drivers(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_sessions_simulator ON sessions(simulator);
CREATE INDEX IF NOT EXISTS idx_sessions_started_at ON sessions(started_at);
CREATE INDEX IF NOT EXISTS idx_sessions_source ON sessions(source);
CREATE INDEX IF NOT EXISTS idx_sessions_track ON sessions(track_name);
CREATE INDEX IF NOT EXISTS idx_laps_session ON laps(session_id);
CREATE INDEX IF NOT EXISTS idx_laps_lap_time ON laps(lap_time);
CREATE INDEX IF NOT EXISTS idx_device_sessions_device ON device_sessions(device_id);
CREATE INDEX IF NOT EXISTS idx_device_sessions_driving ON device_sessions(driving_session_id);
CREATE INDEX IF NOT EXISTS idx_drivers_name ON drivers(name);
CREATE INDEX IF NOT EXISTS idx_drivers_simulator ON drivers(simulator);
CREATE INDEX IF NOT EXISTS idx_drivers_tag ON drivers(tag);
CREATE INDEX IF NOT EXISTS idx_drivers_platform ON drivers(platform_id);
CREATE INDEX IF NOT EXISTS idx_session_drivers_session ON session_drivers(session_id);
CREATE INDEX IF NOT EXISTS idx_session_drivers_driver ON session_drivers(driver_id);
CREATE INDEX IF NOT EXISTS idx_incidents_session ON incidents(session_id);
CREATE INDEX IF NOT EXISTS idx_incidents_driver ON incidents(driver_id);
CREATE INDEX IF NOT EXISTS idx_sessions_sim_date ON sessions(simulator, started_at DESC);
CREATE INDEX IF NOT EXISTS idx_drivers_tag_last ON drivers(tag, last_seen DESC);
CREATE INDEX IF NOT EXISTS idx_drivers_sim_races ON drivers(simulator, races_together DESC);
CREATE INDEX IF NOT EXISTS idx_laps_session_valid ON laps(session_id, is_valid, lap_time);
CREATE INDEX IF NOT EXISTS idx_drivers_dangerous ON drivers(incident_count DESC) WHERE tag IN ('dangerous', 'dirty');
CREATE INDEX IF NOT EXISTS idx_drivers_list ON drivers(last_seen DESC, id);
CREATE TABLE IF NOT EXISTS input_analytics (
  id TEXT PRIMARY KEY,
  device_session_id TEXT NOT NULL,
  axis_name TEXT NOT NULL,
  bucket_count INTEGER NOT NULL DEFAULT 10,
  histogram TEXT NOT NULL DEFAULT '[]',
  sample_count INTEGER NOT NULL DEFAULT 0,
  min_value REAL NOT NULL DEFAULT 0,
  max_value REAL NOT NULL DEFAULT 0,
  avg_value REAL NOT NULL DEFAULT 0,
  smoothness REAL NOT NULL DEFAULT 0,
  peak_frequency REAL NOT NULL DEFAULT 0,
  created_at TEXT DEFAULT (datetime('now')),
  FOREIGN KEY (device_session_id) REFERENCES device_sessions(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_input_analytics_session ON input_analytics(device_session_id);
CREATE INDEX IF NOT EXISTS idx_input_analytics_axis ON input_analytics(device_session_id, axis_name);
)sql";

}  // namespace

Result<std::vector<std::string>> table_columns(Connection& db, std::string_view table) {
  auto stmt = VANTOREL_TRY(db.prepare("PRAGMA table_info(" + std::string(table) + ")"));
  std::vector<std::string> names;
  for (;;) {
    auto row = VANTOREL_TRY(stmt.step());
    if (!row) break;
    auto name = VANTOREL_TRY(stmt.text(1));
    names.push_back(std::move(name));
  }
  return names;
}

std::string time_key(std::string_view column) {
  // julianday() reads all three time forms; the text 'now' (in any case) would make the index
  // expression depend on the clock, which SQLite refuses, so it counts as unreadable.
  return fmt::format("julianday(iif({0} LIKE 'now', NULL, {0}))", column);
}

namespace {

// The tables of the stored format and the columns each has, read from the schema batch itself.
const std::map<std::string, std::set<std::string>>& store_tables() {
  static const auto tables = [] {
    std::map<std::string, std::set<std::string>> out;
    sqlite3* db = nullptr;
    sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT m.name, c.name FROM sqlite_master m, pragma_table_info(m.name) c "
                       "WHERE m.type = 'table'",
                       -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      out[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))].insert(
          reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }();
  return tables;
}

// Why the file is not the store's, or nullopt when it is: it carries the store's application id,
// or it carries none and holds nothing but the store's tables with their columns (a new, empty
// file, or one an earlier version made before the id was written; those may lack what the
// migration adds).
Result<std::optional<std::string>> foreign_reason(Connection& db) {
  auto id_stmt = VANTOREL_TRY(db.prepare_once("PRAGMA application_id"));
  VANTOREL_TRY(id_stmt.step());
  auto id = VANTOREL_TRY(id_stmt.int64(0));
  if (id == kApplicationId) return std::nullopt;
  if (id != 0) return fmt::format("it carries the application id {:#x} of another program", id);

  auto stmt = VANTOREL_TRY(
      db.prepare_once("SELECT m.name, c.name FROM sqlite_master m LEFT JOIN pragma_table_info(m.name) c "
                      "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite!_%' ESCAPE '!' ORDER BY m.name, c.cid"));
  std::map<std::string, std::set<std::string>> found;
  for (;;) {
    auto row = VANTOREL_TRY(stmt.step());
    if (!row) break;
    auto table = stmt.text(0);
    auto column = stmt.optional_text(1);
    if (!table || !column) return std::unexpected(StoreError::database("unreadable schema"));
    auto& columns = found[*table];
    if (*column) columns.insert(**column);
  }
  const auto& expected = store_tables();
  for (const auto& [table, columns] : found) {
    auto it = expected.find(table);
    if (it == expected.end()) return fmt::format("it holds the table {}, which is not the store's", table);
    for (const auto& column : it->second) {
      const bool migrated = table == "sessions" && column == "archived_at";
      if (!migrated && !columns.contains(column)) return fmt::format("its table {} has no column {}", table, column);
    }
  }
  return std::nullopt;
}

}  // namespace

Result<void> check_store_file(Connection& db, const std::filesystem::path& file) {
  auto reason = foreign_reason(db);
  if (!reason) {
    StoreError error = reason.error();
    if (error.cause != StoreError::Cause::disk_full) error.detail += ": " + file.string();
    return std::unexpected(error);
  }
  if (*reason)
    return std::unexpected(StoreError::database(
        fmt::format("not the session store's database, left unchanged: {} ({})", file.string(), **reason)));
  return {};
}

Result<void> init_schema(Connection& db) {
  kDbLog.info("Initializing session store schema");
  // One transaction: a second program creating the same new file meanwhile waits for all of it,
  // as for any write, and then sees the schema change once. Made table by table, the schema
  // changed under the other's statements faster than SQLite prepares them again ("database
  // schema has changed").
  auto transaction = VANTOREL_TRY(Transaction::begin(db));
  VANTOREL_TRY(db.exec_waiting(kSchema));

  auto columns = VANTOREL_TRY(table_columns(db, "sessions"));
  if (std::find(columns.begin(), columns.end(), "archived_at") == columns.end()) {
    VANTOREL_TRY(db.exec_waiting("ALTER TABLE sessions ADD COLUMN archived_at TEXT"));
  }
  // The indexes the lists, periods, orders and look-ups need; created here so that a new file and
  // an older one end with the same set (an index changes nothing an older program reads).
  // idx_drivers_name_simulator: with only the single-column indexes and no statistics, SQLite
  // answers the look-up by name and simulator from the simulator's index, scanning every driver
  // of that simulator; each driver of a new grid is looked up.
  std::string indexes =
      "CREATE INDEX IF NOT EXISTS idx_sessions_archived_at ON sessions(archived_at);"
      "CREATE INDEX IF NOT EXISTS idx_drivers_name_simulator ON drivers(name, simulator);"
      "CREATE INDEX IF NOT EXISTS idx_sessions_started_key ON sessions(" +
      time_key("started_at") +
      ", id);"
      "CREATE INDEX IF NOT EXISTS idx_device_sessions_started_key ON device_sessions(" +
      time_key("started_at") +
      ", id);"
      "CREATE INDEX IF NOT EXISTS idx_drivers_seen_key ON drivers(" +
      time_key("last_seen") +
      ", last_seen, id);"
      "CREATE INDEX IF NOT EXISTS idx_sessions_open ON sessions(" +
      time_key("started_at") + ", id) WHERE ended_at IS NULL;";
  // The session list's views, each with and without a simulator (see list_sessions).
  for (const auto& [name, simulator, archived] : {std::tuple{"idx_sessions_active_key", "", "IS NULL"},
                                                  {"idx_sessions_archived_key", "", "IS NOT NULL"},
                                                  {"idx_sessions_sim_active_key", "simulator, ", "IS NULL"},
                                                  {"idx_sessions_sim_archived_key", "simulator, ", "IS NOT NULL"}})
    indexes += fmt::format("CREATE INDEX IF NOT EXISTS {} ON sessions({}{}, id) WHERE archived_at {};", name, simulator,
                           time_key("started_at"), archived);
  VANTOREL_TRY(db.exec_waiting(indexes.c_str()));
  // Marks the file as the store's, so that it is known as such whatever it comes to hold.
  VANTOREL_TRY(db.exec_waiting(fmt::format("PRAGMA application_id={};", kApplicationId).c_str()));
  VANTOREL_TRY(transaction.commit());
  kDbLog.debug("Schema initialized successfully");
  return {};
}

}  // namespace session_store
