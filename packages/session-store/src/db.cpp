#include "db.hpp"

#include "platform/paths.hpp"
#include "platform/user_file.hpp"
#include "platform/utf16.hpp"
#include "shell/log.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

namespace session_store {
namespace {

constexpr shell::log::Target kDbLog{"session_store::db"};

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

// SQLite's message, except for a disk without room: SQLite reports some of those (the shared
// memory of the WAL, a write of the file) as "disk I/O error".
StoreError sqlite_error(sqlite3* db) {
  using Cause = StoreError::Cause;
  const int code = sqlite3_extended_errcode(db) & 0xff;
  const int os_error = sqlite3_system_errno(db);
  if (code == SQLITE_FULL || (code == SQLITE_IOERR && (os_error == ENOSPC || os_error == EDQUOT)))
    return StoreError::database("disk full", Cause::disk_full);
  return StoreError::database(sqlite3_errmsg(db), code == SQLITE_READONLY ? Cause::read_only : Cause::other);
}

// A path as an SQLite URI file name: "file:" and the path with every byte beyond the unreserved
// ones percent-encoded.
std::string uri_of(const std::string& path, const char* query) {
  std::string out = "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out + "?" + query;
}

// Debian's SQLite is built with the math functions; another build may not be, and the
// statistics need SQRT.
void sqrt_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  double x = sqlite3_value_double(argv[0]);
  if (x < 0) return sqlite3_result_null(ctx);
  sqlite3_result_double(ctx, std::sqrt(x));
}

Result<void> ensure_sqrt(sqlite3* db) {
  sqlite3_stmt* probe = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT sqrt(4.0)", -1, &probe, nullptr);
  sqlite3_finalize(probe);
  if (rc == SQLITE_OK) return {};
  if (sqlite3_create_function_v2(db, "sqrt", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sqrt_function, nullptr,
                                 nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(sqlite_error(db));
  return {};
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

}  // namespace

std::expected<std::filesystem::path, std::string> roaming_data_folder() {
  auto folder = platform::paths::roaming_data_dir();
  if (folder.empty()) return std::unexpected(std::string("Could not find data directory"));
  return folder;
}

// ---- Connection -------------------------------------------------------------------------------

Result<Connection> Connection::open(const std::filesystem::path& path, Mode mode) {
  // An absolute path never starts with "file:", so URI file names (allowed) cannot reinterpret it.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  const std::string text = absolute.string();
  if (text.find('\0') != std::string::npos) return std::unexpected(StoreError::database("path holds a NUL character"));

  sqlite3* db = nullptr;
  const int flags = (mode == Mode::read_write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                    SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  // Unchanging, SQLite reads the file with no lock and no shared memory: what a file that cannot
  // be written, or a full disk, leaves possible.
  const std::string name = mode == Mode::read_only_unchanging ? uri_of(text, "immutable=1") : text;
  if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    StoreError error = db ? sqlite_error(db) : StoreError::database("out of memory");
    sqlite3_close(db);
    if (error.cause != StoreError::Cause::disk_full) error.detail += ": " + text;
    return std::unexpected(error);
  }
  // SQLite falls back to read-only by itself when the file or its folder cannot be written (left
  // behind by a run under another user, say); every write of the run would then fail, even after
  // the cause is fixed. That is a failed open for writing: the store reads through a connection
  // of its own, and the next write tries again.
  if (mode == Mode::read_write && sqlite3_db_readonly(db, "main") == 1) {
    sqlite3_close(db);
    return std::unexpected(
        StoreError::database(std::string(sqlite3_errstr(SQLITE_READONLY)) + ": " + text, StoreError::Cause::read_only));
  }
  Connection conn(db);
  sqlite3_extended_result_codes(db, 1);
  if (auto ok = ensure_sqrt(db); !ok) return std::unexpected(ok.error());
  return conn;
}

Connection::Connection(sqlite3* db)
    : db_(db),
      deadline_(std::make_unique<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now() +
                                                                        std::chrono::seconds(5))) {
  sqlite3_busy_handler(db_, busy, deadline_.get());
}

// SQLite's own schedule of retries (its busy timeout's), up to the command's deadline.
int Connection::busy(void* deadline, int attempts) {
  using namespace std::chrono;
  static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  const auto until = *static_cast<steady_clock::time_point*>(deadline);
  const auto now = steady_clock::now();
  if (now >= until) return 0;
  const auto delay = milliseconds(kDelaysMs[std::min<std::size_t>(attempts, std::size(kDelaysMs) - 1)]);
  std::this_thread::sleep_for(std::min<steady_clock::duration>(delay, until - now));
  return 1;
}

Result<void> Connection::use_for_store() {
  // WAL with synchronous=NORMAL: a commit reaches the log without an fsync of its own, so the
  // recording commands stay cheap; a killed process loses nothing committed and the file never
  // needs repair (only a power cut may drop the last commits).
  for (const char* pragma : {"PRAGMA journal_mode=WAL;", "PRAGMA foreign_keys=ON;", "PRAGMA synchronous=NORMAL;"})
    if (auto ok = exec(pragma); !ok) return ok;
  return {};
}

Connection::Connection(Connection&& other) noexcept
    : db_(other.db_), cache_(std::move(other.cache_)), deadline_(std::move(other.deadline_)) {
  other.db_ = nullptr;
  other.cache_.clear();
}

Connection::~Connection() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  if (db_) sqlite3_close_v2(db_);
}

StoreError Connection::error() const { return sqlite_error(db_); }

Result<Statement> Connection::prepare(const std::string& sql) {
  if (auto it = cache_.find(sql); it != cache_.end()) return Statement(db_, it->second, false);
  if (cache_.size() >= kMaxCached) return prepare_once(sql);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error());
  }
  cache_.emplace(sql, stmt);
  return Statement(db_, stmt, false);
}

Result<Statement> Connection::prepare_once(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error());
  }
  return Statement(db_, stmt, true);
}

Result<void> Connection::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    StoreError err = sqlite_error(db_);
    if (err.cause == StoreError::Cause::other && message) err.detail = message;
    sqlite3_free(message);
    return std::unexpected(err);
  }
  return {};
}

// ---- Statement --------------------------------------------------------------------------------

Statement::~Statement() {
  if (!stmt_) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
    return;
  }
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Result<void> Statement::bind_at(int index, std::nullopt_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return std::unexpected(sqlite_error(db_));
  return {};
}

Result<void> Statement::bind_at(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return std::unexpected(sqlite_error(db_));
  return {};
}

Result<void> Statement::bind_at(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(sqlite_error(db_));
  return {};
}

Result<void> Statement::bind_at(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return std::unexpected(sqlite_error(db_));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error(db_));
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

StoreError Statement::column_error(int col, std::string_view expected) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return StoreError::database(fmt::format("Invalid column type {} at index: {}, name: {}, expected {}",
                                          storage_class_name(type(col)), col, name ? name : "?", expected));
}

Result<std::string> Statement::text(int col) const {
  if (type(col) != SQLITE_TEXT) return std::unexpected(column_error(col, "TEXT"));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  std::string value(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  if (!platform::valid_utf8(value))
    return std::unexpected(StoreError::database(fmt::format("invalid UTF-8 text in column {}", col)));
  return value;
}

Result<std::optional<std::string>> Statement::optional_text(int col) const {
  if (type(col) == SQLITE_NULL) return std::optional<std::string>{};
  auto value = text(col);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<std::int64_t> Statement::int64(int col) const {
  if (type(col) != SQLITE_INTEGER) return std::unexpected(column_error(col, "INTEGER"));
  return sqlite3_column_int64(stmt_, col);
}

Result<std::int32_t> Statement::int32(int col) const {
  auto value = int64(col);
  if (!value) return std::unexpected(value.error());
  if (*value < INT32_MIN || *value > INT32_MAX)
    return std::unexpected(StoreError::database(fmt::format("Integer {} out of range at index {}", *value, col)));
  return static_cast<std::int32_t>(*value);
}

Result<std::optional<std::int32_t>> Statement::optional_int32(int col) const {
  if (type(col) == SQLITE_NULL) return std::optional<std::int32_t>{};
  auto value = int32(col);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::int32_t>(*value);
}

Result<double> Statement::real(int col) const {
  int t = type(col);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return std::unexpected(column_error(col, "REAL"));
  return sqlite3_column_double(stmt_, col);
}

Result<std::optional<double>> Statement::optional_real(int col) const {
  if (type(col) == SQLITE_NULL) return std::optional<double>{};
  auto value = real(col);
  if (!value) return std::unexpected(value.error());
  return std::optional<double>(*value);
}

Result<bool> Statement::boolean(int col) const {
  auto value = int64(col);
  if (!value) return std::unexpected(value.error());
  return *value != 0;
}

RowReader& RowReader::operator()(std::uint16_t& out) {
  auto value = row_.int64(col_);
  if (value && (*value < 0 || *value > 65535))
    value = std::unexpected(StoreError::database(fmt::format("Integer {} out of range at index {}", *value, col_)));
  std::int64_t wide = 0;
  take(std::move(value), wide);
  if (!error_) out = static_cast<std::uint16_t>(wide);
  return *this;
}

// ---- Transaction ------------------------------------------------------------------------------

namespace {

Result<void> run_once(Connection& db, const char* sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->run();
}

}  // namespace

Result<Transaction> Transaction::begin(Connection& db) {
  if (auto ok = run_once(db, "BEGIN IMMEDIATE"); !ok) return std::unexpected(ok.error());
  return Transaction(db);
}

Result<Transaction> Transaction::read(Connection& db) {
  if (auto ok = run_once(db, "BEGIN"); !ok) return std::unexpected(ok.error());
  return Transaction(db);
}

Result<void> Transaction::commit() {
  auto stmt = db_->prepare("COMMIT");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = stmt->run(); !ok) return std::unexpected(ok.error());
  db_ = nullptr;
  return {};
}

Transaction::~Transaction() {
  if (!db_) return;
  // A failed statement may already have ended the transaction (SQLite rolls back on some errors).
  if (sqlite3_get_autocommit(db_->handle()) == 0) {
    if (auto stmt = db_->prepare("ROLLBACK")) (void)stmt->run();
  }
}

// ---- path, schema, migration --------------------------------------------------------------------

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

Result<std::vector<std::string>> table_columns(Connection& db, std::string_view table) {
  auto stmt = db.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> names;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto name = stmt->text(1);
    if (!name) return std::unexpected(name.error());
    names.push_back(std::move(*name));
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
  auto id_stmt = db.prepare_once("PRAGMA application_id");
  if (!id_stmt) return std::unexpected(id_stmt.error());
  auto id_row = id_stmt->step();
  if (!id_row) return std::unexpected(id_row.error());
  auto id = id_stmt->int64(0);
  if (!id) return std::unexpected(id.error());
  if (*id == kApplicationId) return std::nullopt;
  if (*id != 0) return fmt::format("it carries the application id {:#x} of another program", *id);

  auto stmt = db.prepare_once(
      "SELECT m.name, c.name FROM sqlite_master m LEFT JOIN pragma_table_info(m.name) c "
      "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite!_%' ESCAPE '!' ORDER BY m.name, c.cid");
  if (!stmt) return std::unexpected(stmt.error());
  std::map<std::string, std::set<std::string>> found;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto table = stmt->text(0);
    auto column = stmt->optional_text(1);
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
  if (auto ok = db.exec(kSchema); !ok) return ok;

  auto columns = table_columns(db, "sessions");
  if (!columns) return std::unexpected(columns.error());
  if (std::find(columns->begin(), columns->end(), "archived_at") == columns->end()) {
    if (auto ok = db.exec("ALTER TABLE sessions ADD COLUMN archived_at TEXT"); !ok) return ok;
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
  if (auto ok = db.exec(indexes.c_str()); !ok) return ok;
  // Marks the file as the store's, so that it is known as such whatever it comes to hold.
  if (auto ok = db.exec(fmt::format("PRAGMA application_id={};", kApplicationId).c_str()); !ok) return ok;
  kDbLog.debug("Schema initialized successfully");
  return {};
}

}  // namespace session_store
