/*
 * Fills a SQLite database that already has its tables with generated drivers, sessions, laps and
 * session entries. All rows go through one connection and one transaction, with one prepared
 * `Insert` per table that is run again for each row, and `check` turns SQLite failures into
 * exceptions. Drivers are written first, because entries refer to them by id. Most values follow
 * from the row counters; only the track and the lap times are drawn from the seeded generator, and
 * the times count back from the current clock.
 */
#include "history_fixture.hpp"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace session_store::testing {
namespace {

// Takes ROW and DONE as success too, since it judges `sqlite3_step` as well as prepare and exec.
// The message is the connection's latest error, so call it before anything else uses `db`.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

struct Insert {
  Insert(sqlite3* db, const char* sql) : db(db) { check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db); }
  ~Insert() { sqlite3_finalize(stmt); }
  template <class... A>
  void run(const A&... values) {
    // SQLite numbers parameters from 1, and the comma fold runs left to right, so the first value
    // lands in ?1. Pass a value for each placeholder: a reset keeps old bindings.
    int i = 0;
    (bind(++i, values), ...);
    check(sqlite3_step(stmt), db);
    sqlite3_reset(stmt);
  }
  void bind(int i, const std::string& v) { sqlite3_bind_text(stmt, i, v.c_str(), -1, SQLITE_TRANSIENT); }
  // A null pointer is stored as SQL NULL: a session without a car, a track length or an archive
  // time.
  void bind(int i, const char* v) {
    v ? (void)sqlite3_bind_text(stmt, i, v, -1, SQLITE_TRANSIENT) : (void)sqlite3_bind_null(stmt, i);
  }
  void bind(int i, int v) { sqlite3_bind_int(stmt, i, v); }
  void bind(int i, double v) { sqlite3_bind_double(stmt, i, v); }
  sqlite3* db;
  sqlite3_stmt* stmt = nullptr;
};

// One instant in one of the three forms, chosen by `form`.
std::string time_text(std::chrono::system_clock::time_point t, int form) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char date[32];
  std::strftime(date, sizeof date, form == 2 ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%dT%H:%M:%S", &utc);
  if (form == 2) return date;
  return std::string(date) + (form == 0 ? ".000Z" : "+00:00");
}

}  // namespace

void write_history(const std::filesystem::path& db_file, const HistoryShape& shape) {
  sqlite3* db = nullptr;
  check(sqlite3_open(db_file.c_str(), &db), db);
  sqlite3_busy_timeout(db, 5000);
  // Without this, each insert would be a transaction of its own, which is far slower for thousands
  // of rows.
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  static const char* kSims[] = {"iracing", "lmu", "ac", "acc", "rf2"};
  static const char* kTracks[] = {"Monza", "Spa", "Suzuka", "Le Mans", "Nordschleife", "Imola", "Silverstone"};
  static const char* kCars[] = {"Porsche 963", "Ferrari 296", "BMW M4", nullptr, "Mazda MX-5"};
  static const char* kTypes[] = {"practice", "qualify", "race", "time_trial"};
  // Tracks and lap times draw from this one sequence, so changing `laps_per_session` also changes
  // the tracks of later sessions.
  std::mt19937 rng(shape.seed);
  const auto now = std::chrono::system_clock::now();
  {
    Insert driver(
        db,
        "INSERT INTO drivers (id, name, simulator, tag, races_together, incident_count, first_seen, last_seen) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    static const char* kTags[] = {"unknown", "clean", "fair", "dangerous", "dirty", "friend"};
    for (int d = 0; d < shape.drivers; ++d) {
      auto seen = now - std::chrono::hours(d % 700);
      driver.run("hd" + std::to_string(d), "Driver " + std::to_string(d), kSims[d % 5], kTags[d % 6], d % 9, d % 4,
                 time_text(seen - std::chrono::hours(2000), 0), time_text(seen, d % 3));
    }
    Insert session(db,
                   "INSERT INTO sessions (id, simulator, track_name, track_length, car_name, session_type, started_at, "
                   "ended_at, archived_at, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    Insert lap(
        db, "INSERT INTO laps (id, session_id, lap_number, lap_time, is_valid, pitted) VALUES (?1, ?2, ?3, ?4, ?5, 0)");
    Insert entry(db,
                 "INSERT INTO session_drivers (id, session_id, driver_id, driver_name, finish_position) "
                 "VALUES (?1, ?2, ?3, ?4, ?5)");
    std::uniform_real_distribution<double> lap_time(85.0, 120.0);
    for (int n = 0; n < shape.sessions; ++n) {
      const std::string id = "h" + std::to_string(n);
      // Sessions start 25 minutes apart and last 20, so session n ends 5 minutes before session
      // n-1 starts.
      auto start = now - std::chrono::minutes(25 * n + 5);
      // With 10, sessions 9, 19, 29 and so on are archived. The first test also keeps 0 away from
      // the modulo.
      bool archived = shape.archived_every > 0 && n % shape.archived_every == shape.archived_every - 1;
      const int track = static_cast<int>(rng() % 7);
      // Every third session has no track length (the column's REAL affinity reads the text back).
      const std::string length = std::to_string(4000 + 500 * track);
      session.run(id, kSims[n % 5], kTracks[track], n % 3 == 0 ? nullptr : length.c_str(), kCars[n % 5], kTypes[n % 4],
                  time_text(start, n % 3), time_text(start + std::chrono::minutes(20), 1),
                  archived ? time_text(start + std::chrono::hours(1), 1).c_str() : nullptr, "vantorel");
      for (int l = 1; l <= shape.laps_per_session; ++l)
        lap.run(id + "-l" + std::to_string(l), id, l, lap_time(rng), (l % 7) != 0 ? 1 : 0);
      for (int k = 0; k < shape.drivers_per_session && shape.drivers > 0; ++k) {
        // Spreads drivers over sessions: with 50 drivers, session 0 gets 0, 13, 26, 39 and 2. The
        // loop condition keeps a count of zero from reaching the modulo.
        int d = static_cast<int>((n * 7 + k * 13) % shape.drivers);
        entry.run(id + "-e" + std::to_string(k), id, "hd" + std::to_string(d), "Driver " + std::to_string(d), k + 1);
      }
    }
  }
  // The block above has ended, so its statements are finalized; `sqlite3_close` would refuse with
  // SQLITE_BUSY while one was still open.
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

}  // namespace session_store::testing
