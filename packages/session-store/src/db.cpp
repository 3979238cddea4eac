// The SQLite wrapper: connections, their cached statements, rows read by storage class, and
// transactions.
#include "db.hpp"

#include "platform/utf16.hpp"
#include "shell/try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <thread>

namespace session_store {
namespace {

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
  VANTOREL_TRY(ensure_sqrt(db));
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
    VANTOREL_TRY(exec_waiting(pragma));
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

Result<void> Connection::exec_waiting(const char* sql) {
  for (int attempts = 0;; ++attempts) {
    auto done = exec(sql);
    if (done || (sqlite3_extended_errcode(db_) & 0xff) != SQLITE_BUSY || busy(deadline_.get(), attempts) == 0)
      return done;
  }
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
    auto row = VANTOREL_TRY(step());
    if (!row) return {};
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
  auto value = VANTOREL_TRY(text(col));
  return std::optional<std::string>(std::move(value));
}

Result<std::int64_t> Statement::int64(int col) const {
  if (type(col) != SQLITE_INTEGER) return std::unexpected(column_error(col, "INTEGER"));
  return sqlite3_column_int64(stmt_, col);
}

Result<std::int32_t> Statement::int32(int col) const {
  auto value = VANTOREL_TRY(int64(col));
  if (value < INT32_MIN || value > INT32_MAX)
    return std::unexpected(StoreError::database(fmt::format("Integer {} out of range at index {}", value, col)));
  return static_cast<std::int32_t>(value);
}

Result<std::optional<std::int32_t>> Statement::optional_int32(int col) const {
  if (type(col) == SQLITE_NULL) return std::optional<std::int32_t>{};
  auto value = VANTOREL_TRY(int32(col));
  return std::optional<std::int32_t>(value);
}

Result<double> Statement::real(int col) const {
  int t = type(col);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return std::unexpected(column_error(col, "REAL"));
  return sqlite3_column_double(stmt_, col);
}

Result<std::optional<double>> Statement::optional_real(int col) const {
  if (type(col) == SQLITE_NULL) return std::optional<double>{};
  auto value = VANTOREL_TRY(real(col));
  return std::optional<double>(value);
}

Result<bool> Statement::boolean(int col) const {
  auto value = VANTOREL_TRY(int64(col));
  return value != 0;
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
  auto stmt = VANTOREL_TRY(db.prepare(sql));
  return stmt.run();
}

}  // namespace

Result<Transaction> Transaction::begin(Connection& db) {
  VANTOREL_TRY(run_once(db, "BEGIN IMMEDIATE"));
  return Transaction(db);
}

Result<Transaction> Transaction::read(Connection& db) {
  VANTOREL_TRY(run_once(db, "BEGIN"));
  return Transaction(db);
}

Result<void> Transaction::commit() {
  auto stmt = VANTOREL_TRY(db_->prepare("COMMIT"));
  VANTOREL_TRY(stmt.run());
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

}  // namespace session_store
