// The store's operations: each runs its statements on the open connection, whose lock the caller
// holds, and gives its result or a StoreError.
#pragma once

#include "db.hpp"
#include "records.hpp"

#include "shell/log.hpp"
#include "shell/try.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace session_store {

// The log target of the store's operations.
inline constexpr shell::log::Target kLog{"session_store::store"};

// The store's own time stamps: RFC 3339 UTC with 0, 3, 6 or 9 fraction digits and "+00:00".
std::string store_now();
std::string format_store_time(std::chrono::system_clock::time_point t);
// "-30 days" for 30: the modifier of SQLite's datetime('now', ?). A negative count gives a text
// SQLite refuses ("--5 days"), so such a period selects nothing.
std::string period_modifier(std::int32_t days);

// ---- sessions and laps
Result<std::string> start_session(Connection& db, const DrivingSession& session);
// Ends an open session now, or at `ended_at`: a session found open after the program went away
// ends when it was last known to run, not when it is found.
Result<void> end_session(Connection& db, const std::string& session_id,
                         const std::optional<std::string>& ended_at = std::nullopt);
Result<std::optional<DrivingSession>> get_session(Connection& db, const std::string& session_id);
Result<std::string> add_lap(Connection& db, const LapRecord& lap);
Result<std::vector<LapRecord>> get_laps(Connection& db, const std::string& session_id);
Result<std::optional<LapRecord>> get_best_lap(Connection& db, const std::string& session_id);

// ---- drivers met, session drivers, incidents
Result<std::string> upsert_driver(Connection& db, const Driver& driver);
Result<std::optional<Driver>> get_driver(Connection& db, const std::string& driver_id);
Result<std::optional<Driver>> find_driver_by_name(Connection& db, const std::string& name, Simulator simulator);
Result<void> update_driver_tag(Connection& db, const std::string& driver_id, DriverTag tag,
                               const std::optional<std::string>& notes);
Result<void> delete_driver(Connection& db, const std::string& driver_id);
Result<void> add_session_drivers(Connection& db, const std::vector<SessionDriver>& drivers);
// Sets the finishing place of each session driver named; one that is not stored is an error, and
// then none of the list is set.
Result<void> set_finish_positions(Connection& db, const std::vector<SessionDriverFinish>& finishes);
Result<std::vector<SessionDriver>> get_session_drivers(Connection& db, const std::string& session_id);
Result<std::string> add_incident(Connection& db, const Incident& incident);
Result<std::vector<Incident>> list_incidents_by_session(Connection& db, const std::string& session_id);
Result<std::vector<Incident>> list_incidents_by_driver(Connection& db, const std::string& driver_id);

// ---- lists, statistics, clean-up
Result<std::vector<SessionSummary>> list_sessions(Connection& db, const SessionFilter& filter);
Result<std::vector<Driver>> list_drivers(Connection& db, const DriverFilter& filter);
Result<json> session_stats(Connection& db, std::int32_t days);
Result<void> archive_session(Connection& db, const std::string& session_id);
Result<void> unarchive_session(Connection& db, const std::string& session_id);
Result<void> delete_session(Connection& db, const std::string& session_id);
Result<std::int32_t> delete_sessions(Connection& db, const std::vector<std::string>& session_ids);
Result<void> clear_all(Connection& db);
Result<std::int32_t> clear_old(Connection& db, std::int32_t keep_days);
Result<std::string> export_document(Connection& db);

// ---- device sessions and input analytics
Result<std::string> start_device_session(Connection& db, const DeviceSession& session);
Result<void> update_device_session(Connection& db, const std::string& id, std::int64_t total_events, double peak_rate);
Result<void> end_device_session(Connection& db, const std::string& id, std::int64_t total_events, double peak_rate);
Result<void> link_device_session(Connection& db, const std::string& device_session_id,
                                 const std::string& driving_session_id);
Result<std::vector<DeviceSession>> list_device_sessions(Connection& db, std::int32_t limit, std::int32_t offset);
Result<json> device_session_stats(Connection& db, std::int32_t days);
// Histograms hold at most this many buckets: a caller's count sizes an allocation when merged.
inline constexpr std::int32_t kMaxBuckets = 1024;
Result<void> save_input_analytics(Connection& db, const InputAnalytics& analytics);
Result<std::vector<InputAnalytics>> get_input_analytics(Connection& db, const std::string& device_session_id);
Result<json> input_analytics_summary(Connection& db, std::int32_t days);
// A stored histogram text back into its counts; nullopt for anything but an array of 64-bit integers.
std::optional<std::vector<std::int64_t>> parse_histogram(std::string_view text);

// ---- row mappings shared by the queries
Result<DrivingSession> map_session_row(const Statement& row);  // the thirteen session columns from 0
Result<Driver> map_driver_row(const Statement& row);
extern const char* const kDriverColumns;  // the eleven columns map_driver_row reads
// The look-up by name and simulator (its plan is checked: it must seek, not scan).
extern const std::string kFindDriverByName;
// The session list's statement for `filter` (its plan is checked: open sessions from their index).
std::string session_list_sql(const SessionFilter& filter);
// The driver list's statement for `filter` (its plan is checked: the default order walks an index).
std::string driver_list_sql(const DriverFilter& filter);

// Steps every row through `map`; the first row that cannot be read fails the whole list.
template <class Map>
auto collect_rows(Statement& stmt, Map map)
    -> Result<std::vector<typename std::invoke_result_t<Map, const Statement&>::value_type>> {
  using T = typename std::invoke_result_t<Map, const Statement&>::value_type;
  std::vector<T> out;
  for (;;) {
    auto row = VANTOREL_TRY(stmt.step());
    if (!row) return out;
    auto item = VANTOREL_TRY(map(stmt));
    out.push_back(std::move(item));
  }
}

// The first row through `map`, or nullopt when there is none.
template <class Map>
auto first_row(Statement& stmt, Map map)
    -> Result<std::optional<typename std::invoke_result_t<Map, const Statement&>::value_type>> {
  using T = typename std::invoke_result_t<Map, const Statement&>::value_type;
  auto row = VANTOREL_TRY(stmt.step());
  if (!row) return std::optional<T>{};
  auto item = VANTOREL_TRY(map(stmt));
  return std::optional<T>(std::move(item));
}

// Prepares (from the cache), binds and runs a statement that yields no rows of interest.
template <class... A>
Result<void> execute(Connection& db, const std::string& sql, const A&... values) {
  auto stmt = VANTOREL_TRY(db.prepare(sql));
  VANTOREL_TRY(stmt.bind(values...));
  return stmt.run();
}

// Prepares and binds a query for the caller to step.
template <class... A>
Result<Statement> query(Connection& db, const std::string& sql, const A&... values) {
  auto stmt = VANTOREL_TRY(db.prepare(sql));
  VANTOREL_TRY(stmt.bind(values...));
  return stmt;
}

// SELECT EXISTS(...) of one id in `table`.
Result<bool> row_exists(Connection& db, const char* table, const std::string& id);

// What an UPDATE stores as the end of a row that ends at the time bound to `at` ("?1"): that
// time, or the row's own started_at where it lies before it. The wall clock may have stepped back
// since the row began (an NTP correction, a dual boot), and an end never precedes its start.
std::string end_not_before_start(std::string_view at);

}  // namespace session_store
