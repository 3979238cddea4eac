// The store's commands: each reads its arguments (before the store is touched), then does its work
// in the frame.
#include "commands.hpp"

#include "store.hpp"

namespace session_store {
namespace {

using shell::Invocation;
using shell::Reply;
using State = SessionStoreState;

// A command of one argument whose work is one store operation.
template <class T, auto Op>
Reply single(State& state, const Invocation& inv, std::string_view key) {
  auto value = shell::arg<T>(inv, key);
  if (!value) return std::unexpected(value.error());
  return with_store(state, [&](Connection& db) { return Op(db, *value); });
}

Reply not_implemented(State&, const Invocation& inv) {
  return std::unexpected(json("not implemented: " + inv.command));
}

Reply store_init(State& state, const Invocation&) {
  if (auto ok = ensure_initialized(state); !ok) return reject(ok.error());
  return json(true);
}

Reply get_db_path(State& state, const Invocation&) {
  if (auto ok = ensure_initialized(state); !ok) return reject(ok.error());
  std::lock_guard lock(state.mutex);
  if (!state.store) return reject(StoreError{StoreError::Kind::not_initialized, {}});
  // Computed anew: this also recreates the data folder when it was removed.
  auto path = db_path(state.data_folder);
  if (!path) return reject(path.error());
  return json(path->string());
}

// ---- sessions and laps

Reply session_start(State& state, const Invocation& inv) {
  return single<DrivingSession, start_session>(state, inv, "session");
}

Reply session_end(State& state, const Invocation& inv) {
  return single<std::string, end_session>(state, inv, "sessionId");
}

Reply session_get(State& state, const Invocation& inv) {
  return single<std::string, get_session>(state, inv, "sessionId");
}

Reply session_add_lap(State& state, const Invocation& inv) {
  return single<LapRecord, add_lap>(state, inv, "lap");
}

Reply session_get_laps(State& state, const Invocation& inv) {
  return single<std::string, get_laps>(state, inv, "sessionId");
}

Reply session_get_best_lap(State& state, const Invocation& inv) {
  return single<std::string, get_best_lap>(state, inv, "sessionId");
}

// ---- drivers met, session drivers, incidents

Reply driver_upsert(State& state, const Invocation& inv) {
  return single<Driver, upsert_driver>(state, inv, "driver");
}

Reply driver_get(State& state, const Invocation& inv) {
  return single<std::string, get_driver>(state, inv, "driverId");
}

Reply driver_find_by_name(State& state, const Invocation& inv) {
  auto name = shell::arg<std::string>(inv, "name");
  if (!name) return std::unexpected(name.error());
  auto simulator = shell::arg<Simulator>(inv, "simulator");
  if (!simulator) return std::unexpected(simulator.error());
  return with_store(state, [&](Connection& db) { return find_driver_by_name(db, *name, *simulator); });
}

Reply driver_update_tag(State& state, const Invocation& inv) {
  auto id = shell::arg<std::string>(inv, "driverId");
  if (!id) return std::unexpected(id.error());
  auto tag = shell::arg<DriverTag>(inv, "tag");
  if (!tag) return std::unexpected(tag.error());
  auto notes = shell::arg_optional<std::string>(inv, "notes");
  if (!notes) return std::unexpected(notes.error());
  return with_store(state, [&](Connection& db) { return update_driver_tag(db, *id, *tag, *notes); });
}

Reply driver_delete(State& state, const Invocation& inv) {
  return single<std::string, delete_driver>(state, inv, "driverId");
}

Reply session_add_drivers(State& state, const Invocation& inv) {
  return single<std::vector<SessionDriver>, add_session_drivers>(state, inv, "sessionDrivers");
}

Reply session_get_drivers(State& state, const Invocation& inv) {
  return single<std::string, get_session_drivers>(state, inv, "sessionId");
}

Reply incident_add(State& state, const Invocation& inv) {
  return single<Incident, add_incident>(state, inv, "incident");
}

Reply incident_list_by_session(State& state, const Invocation& inv) {
  return single<std::string, list_incidents_by_session>(state, inv, "sessionId");
}

Reply incident_list_by_driver(State& state, const Invocation& inv) {
  return single<std::string, list_incidents_by_driver>(state, inv, "driverId");
}

}  // namespace

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"session_store_init", store_init},
      {"session_start", session_start},
      {"session_end", session_end},
      {"session_get", session_get},
      {"session_list", not_implemented},
      {"session_add_lap", session_add_lap},
      {"session_get_laps", session_get_laps},
      {"session_get_best_lap", session_get_best_lap},
      {"session_get_stats", not_implemented},
      {"session_get_db_path", get_db_path},
      {"session_archive", not_implemented},
      {"session_unarchive", not_implemented},
      {"session_delete", not_implemented},
      {"session_delete_many", not_implemented},
      {"session_clear_all", not_implemented},
      {"session_clear_old", not_implemented},
      {"session_export", not_implemented},
      {"device_session_start", not_implemented},
      {"device_session_update", not_implemented},
      {"device_session_end", not_implemented},
      {"device_session_link", not_implemented},
      {"device_session_list", not_implemented},
      {"device_session_stats", not_implemented},
      {"driver_upsert", driver_upsert},
      {"driver_get", driver_get},
      {"driver_find_by_name", driver_find_by_name},
      {"driver_list", not_implemented},
      {"driver_update_tag", driver_update_tag},
      {"driver_delete", driver_delete},
      {"session_add_drivers", session_add_drivers},
      {"session_get_drivers", session_get_drivers},
      {"incident_add", incident_add},
      {"incident_list_by_session", incident_list_by_session},
      {"incident_list_by_driver", incident_list_by_driver},
      {"input_analytics_save", not_implemented},
      {"input_analytics_get", not_implemented},
      {"input_analytics_summary", not_implemented},
  };
  return table;
}

}  // namespace session_store
