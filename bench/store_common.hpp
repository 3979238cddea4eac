// A store over a generated history (20,000 sessions, 2,000 drivers met unless asked otherwise) in
// a temporary folder, for the store's benchmarks.
#pragma once

#include "history_fixture.hpp"
#include "session_store/state.hpp"

#include "temp_folder.hpp"

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace store_bench {

using shell::json;

struct World {
  explicit World(int sessions, int drivers = 2000) {
    state = std::make_shared<session_store::SessionStoreState>(
        "vantorel", [d = dir.path()] { return std::expected<std::filesystem::path, std::string>(d); });
    call("session_store_init");
    session_store::testing::HistoryShape shape;
    shape.sessions = sessions;
    shape.drivers = drivers;
    session_store::testing::write_history(db_file(), shape);
  }
  std::filesystem::path db_file() const { return dir / "Kormo" / "sessions.db"; }

  json call(std::string_view command, json args = json::object()) {
    auto reply = session_store::call_command(*state, command, std::move(args));
    if (!reply || !reply->has_value())
      throw std::runtime_error(std::string(command) + " failed: " + (reply ? reply->error().dump() : "unknown"));
    return **reply;
  }

  vantorel::testing::TempFolder dir{"vantorel-store-bench"};
  std::shared_ptr<session_store::SessionStoreState> state;
};

inline constexpr int kSessions = 20000;

// The session the recording benchmarks write their laps into, as the front end starts it.
inline json live_session(const std::string& id = "live") {
  return {{"id", id},
          {"simulator", "iRacing"},
          {"trackName", "Monza"},
          {"sessionType", "race"},
          {"startedAt", "2026-01-01T10:00:00.000Z"},
          {"source", "vantorel"}};
}

// A driver met, as the front end creates one.
inline json met_driver(const std::string& id, const std::string& name, int races = 0) {
  return {{"id", id},
          {"name", name},
          {"simulator", "iRacing"},
          {"tag", "unknown"},
          {"racesTogether", races},
          {"incidentCount", 0},
          {"firstSeen", "2026-01-01T10:00:00.000Z"},
          {"lastSeen", "2026-01-01T10:00:00.000Z"}};
}

// One prepared statement on its own read-only connection, stepped and reset per look-up.
class BareQuery {
 public:
  BareQuery(const std::filesystem::path& file, const char* sql) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
  }
  ~BareQuery() {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }
  BareQuery(const BareQuery&) = delete;
  BareQuery& operator=(const BareQuery&) = delete;

  // The bytes of every column of the row found, so the limit reads what the look-up reads.
  std::size_t row(const std::string& key) {
    sqlite3_bind_text(stmt_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    std::size_t bytes = 0;
    if (sqlite3_step(stmt_) == SQLITE_ROW)
      for (int c = 0; c < sqlite3_column_count(stmt_); ++c) {
        benchmark::DoNotOptimize(sqlite3_column_text(stmt_, c));
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c));
      }
    sqlite3_reset(stmt_);
    return bytes;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace store_bench
