// Drivers met, their entries in sessions, and incidents with them.
#include "schema.hpp"
#include "store.hpp"

#include "shell/log.hpp"
#include "shell/try.hpp"

namespace session_store {
namespace {

// Used for reading and for inserting: the order must match map_session_driver_row and the nine
// values bound in add_session_drivers.
const std::string kSessionDriverColumns =
    "id, session_id, driver_id, driver_name, start_position, finish_position, car_name, rating, safety_rating";
// The same order is relied on by map_incident_row and by the nine values bound in add_incident.
const std::string kIncidentColumns =
    "id, session_id, driver_id, lap_number, location, severity, their_fault, description, recorded_at";

// The counters are 32-bit in every record: an increment stops at the top instead of storing a
// value that no read could take back (which would fail every list that reaches the driver).
constexpr const char* kRaiseRaces =
    "UPDATE drivers SET races_together = CASE WHEN races_together < 2147483647 THEN races_together + 1 "
    "ELSE races_together END, last_seen = datetime('now') WHERE id = ?1";
// Unlike kRaiseRaces, this leaves last_seen alone. A count of 2147483646 rises to 2147483647 and
// then stays there.
constexpr const char* kRaiseIncidents =
    "UPDATE drivers SET incident_count = CASE WHEN incident_count < 2147483647 THEN incident_count + 1 "
    "ELSE incident_count END WHERE id = ?1";

Result<SessionDriver> map_session_driver_row(const Statement& row) {
  SessionDriver d;
  return RowReader(row)(d.id)(d.session_id)(d.driver_id)(d.driver_name)(d.start_position)(d.finish_position)(
             d.car_name)(d.rating)(d.safety_rating)
      .finish(std::move(d));
}

// Severity goes through parse_incident_severity, so an unfamiliar text reads as minor instead of
// failing the row and with it the whole list.
Result<Incident> map_incident_row(const Statement& row) {
  Incident i;
  return RowReader(row)(i.id)(i.session_id)(i.driver_id)(i.lap_number)(i.location)(
             i.severity, parse_incident_severity)(i.their_fault)(i.description)(i.recorded_at)
      .finish(std::move(i));
}

// Shared by the lookups by id and by name. A driver that does not exist is an empty optional, not
// an error; driver_not_found is kept for the calls that change or delete one.
Result<std::optional<Driver>> one_driver(Connection& db, const std::string& sql, const auto&... values) {
  auto stmt = VANTOREL_TRY(query(db, sql, values...));
  return first_row(stmt, map_driver_row);
}

// The condition becomes part of the SQL text, so it must be fixed text from this file and never a
// caller's value. The id is the one value bound, and each condition refers to it as ?1.
Result<std::vector<Incident>> incidents_where(Connection& db, const char* condition_and_order, const std::string& id) {
  auto stmt =
      VANTOREL_TRY(query(db, "SELECT " + kIncidentColumns + " FROM incidents WHERE " + condition_and_order, id));
  return collect_rows(stmt, map_incident_row);
}

}  // namespace

// A plain pointer to a literal is ready before any start-up code runs, so strings such as
// kFindDriverByName can be built from it during static initialisation.
const char* const kDriverColumns =
    "id, name, platform_id, simulator, tag, notes, races_together, incident_count, first_seen, last_seen, metadata";

// Simulator and tag pass through their parsers, so a stored "rfactor2" reads as rf2 and an
// unfamiliar text as unknown, and the driver still loads. The other columns are read strictly, and
// one of the wrong storage class fails the row.
Result<Driver> map_driver_row(const Statement& row) {
  Driver d;
  return RowReader(row)(d.id)(d.name)(d.platform_id)(d.simulator, parse_simulator)(d.tag, parse_driver_tag)(d.notes)(
             d.races_together)(d.incident_count)(d.first_seen)(d.last_seen)(d.metadata)
      .finish(std::move(d));
}

// ---- drivers met --------------------------------------------------------------------------------

Result<std::string> upsert_driver(Connection& db, const Driver& d) {
  // On a known id the row is updated in place (never deleted), so its session entries and
  // incidents stay linked; simulator, first_seen and created_at keep their stored values.
  VANTOREL_TRY(execute(db,
                       std::string("INSERT INTO drivers (") + kDriverColumns +
                           ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
                           "ON CONFLICT(id) DO UPDATE SET name = excluded.name, platform_id = excluded.platform_id, "
                           "tag = excluded.tag, notes = excluded.notes, races_together = excluded.races_together, "
                           "incident_count = excluded.incident_count, last_seen = excluded.last_seen, "
                           "metadata = excluded.metadata",
                       d.id, d.name, d.platform_id, stored_text(d.simulator), stored_text(d.tag), d.notes,
                       d.races_together, d.incident_count, d.first_seen, d.last_seen, d.metadata));
  kLog.debug("Upserted driver: {} ({})", d.name, d.id);
  // The conflict clause looks at the id alone, so this is the row's id after an insert and after
  // an update alike. On an update the two counters are replaced, not added to: with 5 races stored
  // and 3 passed in, 3 remain.
  return d.id;
}

Result<std::optional<Driver>> get_driver(Connection& db, const std::string& driver_id) {
  return one_driver(db, std::string("SELECT ") + kDriverColumns + " FROM drivers WHERE id = ?1", driver_id);
}

// The simulator is compared as text, so the value bound to ?2 has to be the spelling that
// upsert_driver writes, which is why find_driver_by_name passes it through stored_text.
const std::string kFindDriverByName =
    std::string("SELECT ") + kDriverColumns + " FROM drivers WHERE name = ?1 AND simulator = ?2";

Result<std::optional<Driver>> find_driver_by_name(Connection& db, const std::string& name, Simulator simulator) {
  return one_driver(db, kFindDriverByName, name, stored_text(simulator));
}

Result<void> update_driver_tag(Connection& db, const std::string& driver_id, DriverTag tag,
                               const std::optional<std::string>& notes) {
  // An empty optional binds NULL, and COALESCE then keeps the stored notes. An empty string is not
  // NULL, so it does replace them.
  VANTOREL_TRY(execute(db, "UPDATE drivers SET tag = ?1, notes = COALESCE(?2, notes) WHERE id = ?3", stored_text(tag),
                       notes, driver_id));
  // SQLite counts a matched row even when the tag is the same as before, so setting a tag twice
  // succeeds both times and zero means there is no such driver.
  if (db.changes() == 0) return std::unexpected(StoreError{StoreError::Kind::driver_not_found, driver_id});
  kLog.debug("Updated driver {} tag to {}", driver_id, variant_name(tag));
  return {};
}

Result<void> delete_driver(Connection& db, const std::string& driver_id) {
  // The foreign keys take the driver's session entries and incidents with it.
  VANTOREL_TRY(execute(db, "DELETE FROM drivers WHERE id = ?1", driver_id));
  // Rows removed through foreign keys are not part of this count, so it tells only whether the
  // driver's own row was there.
  if (db.changes() == 0) return std::unexpected(StoreError{StoreError::Kind::driver_not_found, driver_id});
  kLog.info("Deleted driver: {}", driver_id);
  return {};
}

// ---- session drivers ----------------------------------------------------------------------------

Result<void> add_session_drivers(Connection& db, const std::vector<SessionDriver>& drivers) {
  // One transaction for the whole list: a failing entry leaves none of the list stored and no
  // driver counted.
  auto tx = VANTOREL_TRY(Transaction::begin(db));
  for (const auto& d : drivers) {
    VANTOREL_TRY(execute(
        db, "INSERT INTO session_drivers (" + kSessionDriverColumns + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        d.id, d.session_id, d.driver_id, d.driver_name, d.start_position, d.finish_position, d.car_name, d.rating,
        d.safety_rating));
    // Runs once for each entry, not once for each distinct driver: a list with two entries for one
    // driver raises that driver by 2. It also sets last_seen to the current UTC time, in the form
    // SQLite's datetime gives.
    VANTOREL_TRY(execute(db, kRaiseRaces, d.driver_id));
  }
  // Each early return above drops tx uncommitted, which rolls back the rows and counts written so
  // far. The success message comes after the commit so that it is not logged for a list that was
  // undone.
  VANTOREL_TRY(tx.commit());
  kLog.debug("Added {} drivers to session", drivers.size());
  return {};
}

// Each finish names a session entry by its own id, not by the driver's. An empty list commits
// without changing anything.
Result<void> set_finish_positions(Connection& db, const std::vector<SessionDriverFinish>& finishes) {
  auto tx = VANTOREL_TRY(Transaction::begin(db));
  for (const auto& f : finishes) {
    VANTOREL_TRY(execute(db, "UPDATE session_drivers SET finish_position = ?1 WHERE id = ?2", f.finish_position, f.id));
    // Checked inside the loop because the next UPDATE replaces the count. If the second of three
    // ids is unknown, the return drops tx and the first position is undone as well.
    if (db.changes() == 0)
      return std::unexpected(StoreError{StoreError::Kind::invalid_data, "no session driver " + f.id});
  }
  VANTOREL_TRY(tx.commit());
  kLog.debug("Set {} finishing places", finishes.size());
  return {};
}

Result<std::vector<SessionDriver>> get_session_drivers(Connection& db, const std::string& session_id) {
  // SQLite sorts NULL before numbers in ascending order, so entries without a finish position come
  // before first place. The id fixes the order among equal positions.
  auto stmt = VANTOREL_TRY(query(db,
                                 "SELECT " + kSessionDriverColumns +
                                     " FROM session_drivers WHERE session_id = ?1 ORDER BY finish_position ASC, id",
                                 session_id));
  return collect_rows(stmt, map_session_driver_row);
}

// ---- incidents ----------------------------------------------------------------------------------

Result<std::string> add_incident(Connection& db, const Incident& i) {
  // The incident and its count on the driver commit together or not at all.
  auto tx = VANTOREL_TRY(Transaction::begin(db));
  VANTOREL_TRY(execute(db,
                       "INSERT INTO incidents (" + kIncidentColumns + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                       i.id, i.session_id, i.driver_id, i.lap_number, i.location, stored_text(i.severity),
                       i.their_fault, i.description, i.recorded_at));
  // The same transaction object covers both writes, so if this one fails, the incident inserted
  // above is rolled back too.
  VANTOREL_TRY(execute(db, kRaiseIncidents, i.driver_id));
  VANTOREL_TRY(tx.commit());
  kLog.debug("Recorded incident with driver {}", i.driver_id);
  return i.id;
}

Result<std::vector<Incident>> list_incidents_by_session(Connection& db, const std::string& session_id) {
  // Incidents on the same lap are ordered by id, which keeps the list the same from one call to
  // the next.
  return incidents_where(db, "session_id = ?1 ORDER BY lap_number ASC, id", session_id);
}

Result<std::vector<Incident>> list_incidents_by_driver(Connection& db, const std::string& driver_id) {
  // Newest first by instant, not by text: recorded times may come in more than one form.
  static const std::string order = "driver_id = ?1 ORDER BY " + time_key("recorded_at") + " DESC, recorded_at DESC, id";
  // The string is static and built on the first call, so the pointer passed here stays valid and
  // later calls reuse the text. For incidents at the same instant, the raw text and then the id
  // decide the order.
  return incidents_where(db, order.c_str(), driver_id);
}

}  // namespace session_store
