// Driving sessions and their laps.
#include "schema.hpp"
#include "store.hpp"

#include "shell/log.hpp"
#include "shell/try.hpp"

#include <fmt/format.h>

#include <ctime>

namespace session_store {
namespace {

// The order is a contract: map_lap_row reads these columns by position and add_lap binds ?1 to ?15
// in the same order, so a new lap column has to be added at the same place in all three.
const std::string kLapColumns =
    "id, session_id, lap_number, lap_time, sector1, sector2, sector3, is_valid, position, class_position, "
    "fuel_used, tire_compound, pitted, completed_at, metadata";

Result<LapRecord> map_lap_row(const Statement& row) {
  LapRecord l;
  return RowReader(row)(l.id)(l.session_id)(l.lap_number)(l.lap_time)(l.sector1)(l.sector2)(l.sector3)(l.is_valid)(
             l.position)(l.class_position)(l.fuel_used)(l.tire_compound)(l.pitted)(l.completed_at)(l.metadata)
      .finish(std::move(l));
}

}  // namespace

// ---- times --------------------------------------------------------------------------------------

std::string format_store_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since_epoch = t.time_since_epoch();
  // duration_cast truncates toward zero, so a time before 1970 leaves a negative remainder. A
  // quarter second before the epoch gives 0 s and -250,000,000 ns, which the borrow below turns
  // into -1 s and 750,000,000 ns, printed as 1969-12-31T23:59:59.750+00:00.
  auto secs = duration_cast<seconds>(since_epoch);
  auto nanos = duration_cast<nanoseconds>(since_epoch - secs).count();
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= seconds(1);
  }
  std::time_t whole = static_cast<std::time_t>(secs.count());
  std::tm utc{};
  gmtime_r(&whole, &utc);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                                utc.tm_hour, utc.tm_min, utc.tm_sec);
  // A whole second has no fraction; any other, the fewest of 3, 6 or 9 digits that hold it.
  if (nanos != 0) {
    // The zero padding keeps the value right: 120,000 ns is 120 microseconds and must print as
    // .000120, not .120.
    if (nanos % 1'000'000 == 0)
      out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      out += fmt::format(".{:06}", nanos / 1'000);
    else
      out += fmt::format(".{:09}", nanos);
  }
  return out + "+00:00";
}

std::string store_now() { return format_store_time(std::chrono::system_clock::now()); }

// Gives an SQLite date modifier, bound as the ?1 of datetime('now', ?1) and julianday('now', ?1);
// 7 gives "-7 days".
std::string period_modifier(std::int32_t days) { return fmt::format("-{} days", days); }

// ---- shared helpers -------------------------------------------------------------------------------

Result<bool> row_exists(Connection& db, const char* table, const std::string& id) {
  // A table name cannot be a bound parameter, so it goes into the SQL text and must be a fixed
  // name from the code; only the id is bound. SELECT EXISTS yields one row, 0 or 1, even when
  // nothing matches.
  auto stmt = VANTOREL_TRY(query(db, fmt::format("SELECT EXISTS(SELECT 1 FROM {} WHERE id = ?1)", table), id));
  VANTOREL_TRY(stmt.step());
  auto value = VANTOREL_TRY(stmt.int64(0));
  return value != 0;
}

// Reads by position, so a query using it must select the columns in the order get_session lists
// them. The simulator and session type go through their parsers from stored text to enum values.
Result<DrivingSession> map_session_row(const Statement& row) {
  DrivingSession s;
  return RowReader(row)(s.id)(s.simulator,
                              parse_simulator)(s.track_name)(s.track_config)(s.track_length)(s.car_name)(s.car_class)(
             s.session_type, parse_session_type)(s.started_at)(s.ended_at)(s.archived_at)(s.source)(s.metadata)
      .finish(std::move(s));
}

// Builds an SQL expression for a statement on sessions; `at` is SQL text such as "?1", not a time.
// The two are compared as instants because their texts may differ in form. With a start of
// 12:00:00, an end of 11:59:58 is stored as the start. If either time is unreadable the comparison
// is NULL and the end is stored as given.
std::string end_not_before_start(std::string_view at) {
  return fmt::format("CASE WHEN julianday({0}) < {1} THEN started_at ELSE {0} END", at, time_key("started_at"));
}

// ---- sessions -----------------------------------------------------------------------------------

Result<std::string> start_session(Connection& db, const DrivingSession& s) {
  // ended_at is not written: a new session is always open, whatever the record says.
  VANTOREL_TRY(
      execute(db,
              "INSERT INTO sessions (id, simulator, track_name, track_config, track_length, car_name, car_class, "
              "session_type, started_at, archived_at, source, metadata) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
              s.id, stored_text(s.simulator), s.track_name, s.track_config, s.track_length, s.car_name, s.car_class,
              stored_text(s.session_type), s.started_at, s.archived_at, s.source, s.metadata));
  kLog.debug("Started session: {}", s.id);
  return s.id;
}

Result<void> end_session(Connection& db, const std::string& session_id, const std::optional<std::string>& ended_at) {
  const std::string at = ended_at.value_or(store_now());
  // The ended_at IS NULL condition lets the first end stand: a second call changes no row and
  // cannot move the stored time.
  if (auto ok = execute(
          db, "UPDATE sessions SET ended_at = " + end_not_before_start("?1") + " WHERE id = ?2 AND ended_at IS NULL",
          at, session_id);
      !ok)
    return ok;
  if (db.changes() > 0) {
    kLog.debug("Ended session: {}", session_id);
    return {};
  }
  // No row changed means either an already ended session or an unknown id; this look-up only picks
  // which error to return.
  auto exists = VANTOREL_TRY(row_exists(db, "sessions", session_id));
  if (exists) return std::unexpected(StoreError{StoreError::Kind::session_already_ended, session_id});
  return std::unexpected(StoreError{StoreError::Kind::session_not_found, session_id});
}

Result<std::optional<DrivingSession>> get_session(Connection& db, const std::string& session_id) {
  auto stmt = VANTOREL_TRY(
      query(db,
            "SELECT id, simulator, track_name, track_config, track_length, car_name, car_class, session_type, "
            "started_at, ended_at, archived_at, source, metadata FROM sessions WHERE id = ?1",
            session_id));
  return first_row(stmt, map_session_row);
}

// ---- laps ---------------------------------------------------------------------------------------

Result<std::string> add_lap(Connection& db, const LapRecord& l) {
  VANTOREL_TRY(execute(db,
                       "INSERT INTO laps (" + kLapColumns +
                           ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
                       l.id, l.session_id, l.lap_number, l.lap_time, l.sector1, l.sector2, l.sector3, l.is_valid,
                       l.position, l.class_position, l.fuel_used, l.tire_compound, l.pitted, l.completed_at,
                       l.metadata));
  kLog.debug("Added lap {} to session {}", l.lap_number, l.session_id);
  return l.id;
}

// Reads only the laps table, so an unknown session looks the same as one without laps.
Result<std::vector<LapRecord>> get_laps(Connection& db, const std::string& session_id) {
  // id breaks ties so that laps with the same number come in one stable order.
  auto stmt = VANTOREL_TRY(
      query(db, "SELECT " + kLapColumns + " FROM laps WHERE session_id = ?1 ORDER BY lap_number, id", session_id));
  return collect_rows(stmt, map_lap_row);
}

// SQLite sorts NULL first in ascending order, so without the lap_time condition an untimed lap
// would win. Of an invalid 92.1, an untimed lap and a valid 93.4, the result is 93.4. Equal times
// have no tie-break. The index idx_laps_session_valid fits both the conditions and the order.
Result<std::optional<LapRecord>> get_best_lap(Connection& db, const std::string& session_id) {
  auto stmt = VANTOREL_TRY(query(db,
                                 "SELECT " + kLapColumns +
                                     " FROM laps WHERE session_id = ?1 AND is_valid = 1 AND lap_time IS NOT NULL "
                                     "ORDER BY lap_time ASC LIMIT 1",
                                 session_id));
  return first_row(stmt, map_lap_row);
}

}  // namespace session_store
