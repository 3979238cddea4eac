// The SQLite wrapper: opening, prepared statements, rows, transactions.
#pragma once

#include "session_store/state.hpp"
#include "shell/log.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace session_store {

// The log target of the database file: its opening, its modes and its schema.
inline constexpr shell::log::Target kDbLog{"session_store::db"};

template <class T>
using Result = std::expected<T, StoreError>;

class Statement;

// One open SQLite connection with its cache of prepared statements. Not thread-safe: the store's
// mutexes serialise every use (it is opened without SQLite's own per-connection mutex).
class Connection {
 public:
  // read_only_unchanging: read as a file that nothing changes while it is open (no locks, no
  // shared memory), for a file that cannot be read otherwise.
  enum class Mode { read_write, read_only, read_only_unchanging };
  // Opens (creating when missing, for read_write); changes nothing in the file.
  static Result<Connection> open(const std::filesystem::path& path, Mode mode = Mode::read_write);
  // The store's pragmas, WAL journal among them (which is written into the file).
  Result<void> use_for_store();

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  ~Connection();

  // A statement of this text, prepared on first use and kept for the connection's life: the
  // recording commands run the same few texts every second. Texts built from a filter are cached
  // too (their variety is bounded by the filter's keys); past kMaxCached they are prepared per use.
  Result<Statement> prepare(const std::string& sql);
  // A statement prepared for one use only (texts that vary with each call, such as an id list).
  Result<Statement> prepare_once(const std::string& sql);
  // Runs a batch of statements, ignoring rows.
  Result<void> exec(const char* sql);
  // As `exec`, for a batch that may run again from its start (a schema of IF NOT EXISTS, a
  // pragma): where SQLite answers "database is locked" without waiting (a change of journal mode
  // meeting another connection's creation of the same new file), it waits and runs again, as the
  // busy handler does, until the deadline.
  Result<void> exec_waiting(const char* sql);

  // A statement that meets another connection's lock on the file retries until `deadline`, then
  // fails with "database is locked". Each command sets its own, counted from its call.
  void wait_for_locks_until(std::chrono::steady_clock::time_point deadline) { *deadline_ = deadline; }

  std::int64_t changes() const { return sqlite3_changes64(db_); }
  StoreError error() const;  // Database error with SQLite's current message
  sqlite3* handle() const { return db_; }

  static constexpr std::size_t kMaxCached = 256;

 private:
  explicit Connection(sqlite3* db);
  static int busy(void* deadline, int attempts);

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  // Where the busy handler reads the deadline: the connection moves, the deadline stays.
  std::unique_ptr<std::chrono::steady_clock::time_point> deadline_;
};

// A prepared statement leased for one use: reset and unbound when the lease ends.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool owned) : db_(db), stmt_(stmt), owned_(owned) {}
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_), owned_(o.owned_) { o.stmt_ = nullptr; }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds the values to ?1, ?2, ... in order. An empty optional binds NULL.
  template <class... A>
  Result<void> bind(const A&... values) {
    int index = 0;
    Result<void> ok;
    ((ok = ok ? bind_at(++index, values) : ok), ...);
    return ok;
  }
  Result<void> bind_at(int index, std::nullopt_t);
  Result<void> bind_at(int index, std::string_view text);
  Result<void> bind_at(int index, const std::string& text) { return bind_at(index, std::string_view(text)); }
  Result<void> bind_at(int index, const char* text) { return bind_at(index, std::string_view(text)); }
  Result<void> bind_at(int index, std::int64_t value);
  Result<void> bind_at(int index, int value) { return bind_at(index, static_cast<std::int64_t>(value)); }
  Result<void> bind_at(int index, double value);
  Result<void> bind_at(int index, bool value) { return bind_at(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  template <class T>
  Result<void> bind_at(int index, const std::optional<T>& value) {
    if (!value) return bind_at(index, std::nullopt);
    return bind_at(index, *value);
  }

  // True while a row is there; false when done.
  Result<bool> step();
  // Steps to the end, ignoring rows.
  Result<void> run();

  // Column readers by storage class; a value of another class fails with a Database error that
  // names the column.
  Result<std::string> text(int col) const;
  Result<std::optional<std::string>> optional_text(int col) const;
  Result<std::int64_t> int64(int col) const;
  Result<std::int32_t> int32(int col) const;
  Result<std::optional<std::int32_t>> optional_int32(int col) const;
  Result<double> real(int col) const;  // REAL, or INTEGER converted
  Result<std::optional<double>> optional_real(int col) const;
  Result<bool> boolean(int col) const;  // INTEGER only, non-zero is true

 private:
  StoreError column_error(int col, std::string_view expected) const;
  int type(int col) const { return sqlite3_column_type(stmt_, col); }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool owned_;
};

// Reads a row's columns in order into the fields of a record; the first column that cannot be
// read is kept as the error and the rest are skipped.
class RowReader {
 public:
  explicit RowReader(const Statement& row, int first = 0) : row_(row), col_(first) {}

  RowReader& operator()(std::string& out) { return take(row_.text(col_), out); }
  RowReader& operator()(std::optional<std::string>& out) { return take(row_.optional_text(col_), out); }
  RowReader& operator()(std::int32_t& out) { return take(row_.int32(col_), out); }
  RowReader& operator()(std::optional<std::int32_t>& out) { return take(row_.optional_int32(col_), out); }
  RowReader& operator()(std::int64_t& out) { return take(row_.int64(col_), out); }
  RowReader& operator()(std::uint16_t& out);
  RowReader& operator()(double& out) { return take(row_.real(col_), out); }
  RowReader& operator()(std::optional<double>& out) { return take(row_.optional_real(col_), out); }
  RowReader& operator()(bool& out) { return take(row_.boolean(col_), out); }
  // A stored enum text through its forgiving parser.
  template <class E, class Parse>
  RowReader& operator()(E& out, Parse parse) {
    std::string text;
    (*this)(text);
    if (!error_) out = parse(text);
    return *this;
  }

  template <class T>
  Result<T> finish(T value) const {
    if (error_) return std::unexpected(*error_);
    return value;
  }

 private:
  template <class V, class T>
  RowReader& take(Result<V> value, T& out) {
    if (!error_) {
      if (value)
        out = std::move(*value);
      else
        error_ = value.error();
    }
    ++col_;
    return *this;
  }

  const Statement& row_;
  int col_;
  std::optional<StoreError> error_;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when dropped uncommitted, so a failed multi-row write
// leaves nothing half written.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& db);
  // BEGIN (deferred) around a read, whose statements then see one state of the file; dropped, it
  // ends the read.
  static Result<Transaction> read(Connection& db);
  Transaction(Transaction&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Result<void> commit();

 private:
  explicit Transaction(Connection& db) : db_(&db) {}
  Connection* db_;
};

}  // namespace session_store
