// Archiving, deletion and clean-up of sessions, and the export of sessions and drivers.
#include "store.hpp"

#include "shell/log.hpp"
#include "shell/try.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace session_store {
namespace {

// Changes one session's archive stamp; an id that names no session is reported, one already in
// the asked state is left as it is.
Result<void> set_archived(Connection& db, const std::string& sql, const std::string& session_id,
                          const std::optional<std::string>& stamp) {
  VANTOREL_TRY(stamp ? execute(db, sql, *stamp, session_id) : execute(db, sql, session_id));
  if (db.changes() > 0) return {};
  auto exists = VANTOREL_TRY(row_exists(db, "sessions", session_id));
  if (!exists) return std::unexpected(StoreError{StoreError::Kind::session_not_found, session_id});
  return {};
}

std::int32_t changed_rows(const Connection& db) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(db.changes(), INT32_MAX));
}

// The tags a user gives: a driver wearing one of them (or with notes) is the user's, kept by clean-up.
std::string user_tags() {
  std::string list;
  for (const auto& [tag, name] : shell::EnumText<DriverTag>::values) {
    if (tag == DriverTag::unknown) continue;
    list += (list.empty() ? "'" : ", '") + std::string(stored_text(tag)) + "'";
  }
  return list;
}

}  // namespace

Result<void> archive_session(Connection& db, const std::string& session_id) {
  auto ok = set_archived(db, "UPDATE sessions SET archived_at = ?1 WHERE id = ?2 AND archived_at IS NULL", session_id,
                         store_now());
  if (ok) kLog.info("Archived session: {}", session_id);
  return ok;
}

Result<void> unarchive_session(Connection& db, const std::string& session_id) {
  auto ok = set_archived(db, "UPDATE sessions SET archived_at = NULL WHERE id = ?1 AND archived_at IS NOT NULL",
                         session_id, std::nullopt);
  if (ok) kLog.info("Unarchived session: {}", session_id);
  return ok;
}

Result<void> delete_session(Connection& db, const std::string& session_id) {
  // The foreign keys take its laps, entries and incidents, and unlink its device sessions.
  VANTOREL_TRY(execute(db, "DELETE FROM sessions WHERE id = ?1", session_id));
  if (db.changes() == 0) return std::unexpected(StoreError{StoreError::Kind::session_not_found, session_id});
  kLog.info("Deleted session: {}", session_id);
  return {};
}

Result<std::int32_t> delete_sessions(Connection& db, const std::vector<std::string>& ids) {
  std::string placeholders;
  for (std::size_t i = 0; i < ids.size(); ++i) placeholders += i ? ",?" : "?";
  // One statement for the whole list, prepared for this call only (its text varies with the list).
  auto stmt = VANTOREL_TRY(db.prepare_once("DELETE FROM sessions WHERE id IN (" + placeholders + ")"));
  for (std::size_t i = 0; i < ids.size(); ++i) VANTOREL_TRY(stmt.bind_at(static_cast<int>(i + 1), ids[i]));
  VANTOREL_TRY(stmt.run());
  const std::int32_t count = changed_rows(db);
  kLog.info("Deleted {} sessions", count);
  return count;
}

Result<void> clear_all(Connection& db) {
  {
    auto tx = VANTOREL_TRY(Transaction::begin(db));
    VANTOREL_TRY(
        db.exec("DELETE FROM incidents; DELETE FROM session_drivers; DELETE FROM laps; "
                "DELETE FROM device_sessions; DELETE FROM sessions; DELETE FROM drivers;"));
    VANTOREL_TRY(tx.commit());
  }
  // The data is gone once the deletion committed; compacting the file is only housekeeping.
  if (auto ok = db.exec("VACUUM;"); !ok)
    kLog.warn("Cleared the session store but could not compact it: {}", format_store_error(ok.error()));
  kLog.info("Cleared all session store data");
  return {};
}

Result<std::int32_t> clear_old(Connection& db, std::int32_t keep_days) {
  const std::string cutoff = period_modifier(keep_days);
  auto tx = VANTOREL_TRY(Transaction::begin(db));
  // Compared as stored texts, like the statistics' period: what they count, this keeps.
  VANTOREL_TRY(execute(db, "DELETE FROM sessions WHERE started_at < datetime('now', ?1)", cutoff));
  const std::int32_t count = changed_rows(db);
  // Rarely met drivers go too, but never one the user tagged or wrote notes about.
  static const std::string drivers =
      "DELETE FROM drivers WHERE last_seen < datetime('now', ?1) AND races_together < 3 AND lower(tag) NOT IN (" +
      user_tags() + ") AND COALESCE(notes, '') = ''";
  VANTOREL_TRY(execute(db, drivers, cutoff));
  VANTOREL_TRY(tx.commit());
  kLog.info("Cleared data older than {} days ({} sessions)", keep_days, count);
  return count;
}

Result<std::string> export_document(Connection& db) {
  SessionFilter every_session;
  every_session.include_archived = true;
  auto sessions = VANTOREL_TRY(list_sessions(db, every_session));
  auto drivers = VANTOREL_TRY(list_drivers(db, DriverFilter{}));
  // nlohmann::json keeps object keys sorted (byte order), which is the document's key order.
  try {
    nlohmann::json doc = nlohmann::json::object();
    doc["version"] = "1.0";
    doc["exported_at"] = store_now();
    doc["sessions"] = nlohmann::json::array();
    for (const auto& s : sessions) doc["sessions"].push_back(nlohmann::json(shell::as_tree(to_json(s))));
    doc["drivers"] = nlohmann::json::array();
    for (const auto& d : drivers) doc["drivers"].push_back(nlohmann::json(shell::as_tree(to_json(d))));
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::unexpected(StoreError{StoreError::Kind::json, e.what()});
  }
}

}  // namespace session_store
