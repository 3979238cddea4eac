// The store's commands: each reads its arguments (before the store is touched), then does its work
// in the frame.
#include "commands.hpp"

#include "db_files.hpp"
#include "shell/try.hpp"
#include "store.hpp"

namespace session_store {
namespace {

using shell::Invocation;
using shell::Reply;

// The argument keys.
constexpr char k_days[] = "days";
// These are named arrays, not literals at the point of use, because `single` takes its key as a
// template argument and a string literal cannot be one.
constexpr char k_deviceSessionId[] = "deviceSessionId";
constexpr char k_driver[] = "driver";
constexpr char k_driverId[] = "driverId";
constexpr char k_filter[] = "filter";
constexpr char k_incident[] = "incident";
constexpr char k_keepDays[] = "keepDays";
constexpr char k_lap[] = "lap";
constexpr char k_session[] = "session";
constexpr char k_finishes[] = "finishes";
constexpr char k_sessionDrivers[] = "sessionDrivers";
constexpr char k_sessionId[] = "sessionId";
constexpr char k_sessionIds[] = "sessionIds";

// A command of one argument whose work is one store operation.
template <class T, auto Op, const char* Key>
Reply single(Frame& frame, const Invocation& inv) {
  // When the argument cannot be read, VANTOREL_TRY returns its error here, so a bad call neither
  // opens the database nor waits for a connection.
  auto value = VANTOREL_TRY(shell::arg<T>(inv, Key));
  // Capturing by reference is sound because with_store runs the work before it returns. Op's
  // result type picks the reply through as_json: delete_session yields null, delete_sessions its
  // count as a number, and a record or list goes through to_json.
  return with_store(frame, [&](Connection& db) { return Op(db, value); });
}

// There is no statement to run, so this skips with_store and takes no connection lock. The reply
// is true once the store is open, or the error that kept it closed.
Reply store_init(Frame& frame, const Invocation&) {
  if (auto ok = ensure_initialized(frame.state, frame.deadline); !ok) return reject(ok.error());
  return json(true);
}

Reply get_db_path(Frame& frame, const Invocation&) {
  auto& state = frame.state;
  // This runs before state.mutex is taken, so another thread can let the store go in between. That
  // is why state.store is tested again under the lock.
  if (auto ok = ensure_initialized(state, frame.deadline); !ok) return reject(ok.error());
  std::lock_guard lock(state.mutex);
  if (!state.store) return reject(StoreError{StoreError::Kind::not_initialized, {}});
  // Computed anew: this also recreates the data folder when it was removed.
  auto path = db_path(state.data_folder);
  if (!path) return reject(path.error());
  return json(path->string());
}

// "session_end": `endedAt` is optional, so callers that send only the id keep working.
Reply session_end(Frame& frame, const Invocation& inv) {
  auto id = VANTOREL_TRY(shell::arg<std::string>(inv, k_sessionId));
  auto ended_at = VANTOREL_TRY(shell::arg_optional<std::string>(inv, "endedAt"));
  // An absent `endedAt` reaches end_session as an empty optional; no default time is filled in
  // here.
  return with_store(frame, [&](Connection& db) { return end_session(db, id, ended_at); });
}

// ---- drivers met, session drivers, incidents

Reply driver_find_by_name(Frame& frame, const Invocation& inv) {
  // Both arguments are read before the store is opened, and a failure in either one ends the
  // command.
  auto name = VANTOREL_TRY(shell::arg<std::string>(inv, "name"));
  auto simulator = VANTOREL_TRY(shell::arg<Simulator>(inv, "simulator"));
  return with_store(frame, [&](Connection& db) { return find_driver_by_name(db, name, simulator); });
}

// What is stored here decides whether clear_old may later remove the driver: a tag listed by
// user_tags, or notes that are not empty, exempts it. Notes of '' count as none there.
Reply driver_update_tag(Frame& frame, const Invocation& inv) {
  auto id = VANTOREL_TRY(shell::arg<std::string>(inv, "driverId"));
  auto tag = VANTOREL_TRY(shell::arg<DriverTag>(inv, "tag"));
  // Absent notes stay distinct from an empty text, and update_driver_tag receives that difference.
  auto notes = VANTOREL_TRY(shell::arg_optional<std::string>(inv, "notes"));
  return with_store(frame, [&](Connection& db) { return update_driver_tag(db, id, tag, notes); });
}

// ---- lists, statistics, archiving and clean-up

Reply session_clear_all(Frame& frame, const Invocation&) {
  // The table must keep this command at Access::write. For a read, with_store would open a
  // transaction around the work, and then clear_all's own BEGIN would fail, as would its VACUUM,
  // which SQLite refuses inside a transaction.
  return with_store(frame, [](Connection& db) { return clear_all(db); });
}
// As a read, the export runs in one transaction, so the session list and the driver list come from
// the same state of the file even if another connection writes between the two queries. The
// connection stays locked until the whole document has been built as text.
Reply session_export(Frame& frame, const Invocation&) {
  return with_store(frame, [](Connection& db) { return export_document(db); });
}

// ---- device sessions and input analytics

// A command whose only argument is an optional number of days, 30 when absent.
template <auto Op>
Reply over_days(Frame& frame, const Invocation& inv) {
  auto days = VANTOREL_TRY(shell::arg_optional<std::int32_t>(inv, "days"));
  // Only an absent value becomes 30; an explicit 0 or a negative number is passed to Op as given.
  return with_store(frame, [&](Connection& db) { return Op(db, days.value_or(30)); });
}

// "device_session_update" and "device_session_end": the same three arguments.
template <auto Op>
Reply device_totals(Frame& frame, const Invocation& inv) {
  // Op is fixed at compile time, so both operations must accept the id, the event total and the
  // peak rate in this order.
  auto id = VANTOREL_TRY(shell::arg<std::string>(inv, "sessionId"));
  auto events = VANTOREL_TRY(shell::arg<std::int64_t>(inv, "totalEvents"));
  auto peak = VANTOREL_TRY(shell::arg<double>(inv, "peakRate"));
  return with_store(frame, [&](Connection& db) { return Op(db, id, events, peak); });
}

// Both ids are plain strings, so swapping them would still compile; the device session comes
// first, the driving session second.
Reply device_session_link(Frame& frame, const Invocation& inv) {
  auto device = VANTOREL_TRY(shell::arg<std::string>(inv, "deviceSessionId"));
  auto driving = VANTOREL_TRY(shell::arg<std::string>(inv, "drivingSessionId"));
  return with_store(frame, [&](Connection& db) { return link_device_session(db, device, driving); });
}

Reply device_session_list(Frame& frame, const Invocation& inv) {
  auto limit = VANTOREL_TRY(shell::arg_optional<std::int32_t>(inv, "limit"));
  auto offset = VANTOREL_TRY(shell::arg_optional<std::int32_t>(inv, "offset"));
  // Each default applies on its own: a call with only a limit of 20 asks for 20 rows from offset
  // 0, and one with only an offset of 100 asks for 50 rows from there.
  return with_store(frame,
                    [&](Connection& db) { return list_device_sessions(db, limit.value_or(50), offset.value_or(0)); });
}

// The tracking lease needs no database: it answers while the store is still closed, and never
// waits behind a store command.
Reply session_tracking_claim(Frame& frame, const Invocation& inv) {
  auto holder = VANTOREL_TRY(shell::arg<std::string>(inv, "holder"));
  json reply = json::object();
  // The same call grants and renews, so a holder just keeps sending it. A refusal is an ordinary
  // reply with `granted` false, not an error. The lease guards itself with its own mutex, so
  // state.mutex is not taken.
  reply["granted"] = frame.state.tracking_lease.claim(holder);
  // Sent as a plain number of milliseconds, 5000 for a lease built with the default. The value is
  // const, so reading it needs no lock.
  reply["ttlMs"] = frame.state.tracking_lease.ttl().count();
  return reply;
}

Reply session_tracking_release(Frame& frame, const Invocation& inv) {
  auto holder = VANTOREL_TRY(shell::arg<std::string>(inv, "holder"));
  // The reply is null whether or not `holder` had the lease, so a caller cannot tell the two
  // apart.
  frame.state.tracking_lease.release(holder);
  return json(nullptr);
}

Reply input_analytics_save(Frame& frame, const Invocation& inv) {
  auto analytics = VANTOREL_TRY(shell::arg<InputAnalytics>(inv, "analytics"));
  // Checked before the store is touched: the count later sizes the merged histogram.
  if (analytics.bucket_count < 0 || analytics.bucket_count > kMaxBuckets)
    return reject({StoreError::Kind::invalid_data, "bucketCount " + std::to_string(analytics.bucket_count) +
                                                       " is outside 0 to " + std::to_string(kMaxBuckets)});
  // From here bucket_count lies between 0 and kMaxBuckets, both ends included.
  return with_store(frame, [&](Connection& db) { return save_input_analytics(db, analytics); });
}

}  // namespace

// The table is built on the first call, which C++ makes thread-safe, and is never changed
// afterwards, so references and pointers to its entries stay valid until the program exits.
const std::vector<Command>& commands() {
  // The access in each row steers with_store: it picks the connection, and only Access::read wraps
  // the work in a transaction. Work that changes rows or begins its own transaction therefore
  // needs Access::write. The two Access::none commands never call with_store.
  static const std::vector<Command> table = {
      {"session_store_init", Access::write, store_init},
      {"session_start", Access::write, single<DrivingSession, start_session, k_session>},
      {"session_end", Access::write, session_end},
      {"session_get", Access::read, single<std::string, get_session, k_sessionId>},
      {"session_list", Access::read, single<SessionFilter, list_sessions, k_filter>},
      {"session_add_lap", Access::write, single<LapRecord, add_lap, k_lap>},
      {"session_get_laps", Access::read, single<std::string, get_laps, k_sessionId>},
      {"session_get_best_lap", Access::read, single<std::string, get_best_lap, k_sessionId>},
      {"session_get_stats", Access::read, single<std::int32_t, session_stats, k_days>},
      {"session_get_db_path", Access::write, get_db_path},
      {"session_archive", Access::write, single<std::string, archive_session, k_sessionId>},
      {"session_unarchive", Access::write, single<std::string, unarchive_session, k_sessionId>},
      {"session_delete", Access::write, single<std::string, delete_session, k_sessionId>},
      {"session_delete_many", Access::write, single<std::vector<std::string>, delete_sessions, k_sessionIds>},
      {"session_clear_all", Access::write, session_clear_all},
      {"session_clear_old", Access::write, single<std::int32_t, clear_old, k_keepDays>},
      {"session_export", Access::read, session_export},
      {"device_session_start", Access::write, single<DeviceSession, start_device_session, k_session>},
      {"device_session_update", Access::write, device_totals<update_device_session>},
      {"device_session_end", Access::write, device_totals<end_device_session>},
      {"device_session_link", Access::write, device_session_link},
      {"device_session_list", Access::read, device_session_list},
      {"device_session_stats", Access::read, over_days<device_session_stats>},
      {"driver_upsert", Access::write, single<Driver, upsert_driver, k_driver>},
      {"driver_get", Access::read, single<std::string, get_driver, k_driverId>},
      {"driver_find_by_name", Access::read, driver_find_by_name},
      {"driver_list", Access::read, single<DriverFilter, list_drivers, k_filter>},
      {"driver_update_tag", Access::write, driver_update_tag},
      {"driver_delete", Access::write, single<std::string, delete_driver, k_driverId>},
      {"session_add_drivers", Access::write, single<std::vector<SessionDriver>, add_session_drivers, k_sessionDrivers>},
      {"session_get_drivers", Access::read, single<std::string, get_session_drivers, k_sessionId>},
      {"session_set_finish_positions", Access::write,
       single<std::vector<SessionDriverFinish>, set_finish_positions, k_finishes>},
      {"incident_add", Access::write, single<Incident, add_incident, k_incident>},
      {"incident_list_by_session", Access::read, single<std::string, list_incidents_by_session, k_sessionId>},
      {"incident_list_by_driver", Access::read, single<std::string, list_incidents_by_driver, k_driverId>},
      {"input_analytics_save", Access::write, input_analytics_save},
      {"input_analytics_get", Access::read, single<std::string, get_input_analytics, k_deviceSessionId>},
      {"input_analytics_summary", Access::read, over_days<input_analytics_summary>},
      {"session_tracking_claim", Access::none, session_tracking_claim},
      {"session_tracking_release", Access::none, session_tracking_release},
  };
  return table;
}

}  // namespace session_store
