// Device sessions (periods of use of an input device) and their per-axis input analytics.
#include "schema.hpp"
#include "store.hpp"

#include "shell/log.hpp"
#include "shell/try.hpp"

#include <fmt/format.h>

namespace session_store {
namespace {

// The order matters: map_device_session_row reads these twelve columns by position, so a column
// added or moved here must be added or moved there too.
const std::string kDeviceColumns =
    "id, device_id, device_name, vendor_id, product_id, driving_session_id, started_at, ended_at, total_events, "
    "peak_rate, profile_id, source";
// Serves both the SELECT and the INSERT, so its eleven names must match the reads in
// map_input_analytics_row and the values ?1 to ?11 in save_input_analytics.
const std::string kAnalyticsColumns =
    "id, device_session_id, axis_name, bucket_count, histogram, sample_count, min_value, max_value, avg_value, "
    "smoothness, peak_frequency";

// Swapping two fields of the same type, such as device_id and device_name, would compile and raise
// no error, yet fill the record wrongly.
Result<DeviceSession> map_device_session_row(const Statement& row) {
  DeviceSession d;
  return RowReader(row)(d.id)(d.device_id)(d.device_name)(d.vendor_id)(d.product_id)(d.driving_session_id)(
             d.started_at)(d.ended_at)(d.total_events)(d.peak_rate)(d.profile_id)(d.source)
      .finish(std::move(d));
}

Result<InputAnalytics> map_input_analytics_row(const Statement& row) {
  InputAnalytics a;
  std::string histogram;
  // The histogram goes into a local string first because the record holds numbers, not text.
  // finish receives the record only after the whole chain has filled it.
  auto mapped = RowReader(row)(a.id)(a.device_session_id)(a.axis_name)(a.bucket_count)(histogram)(a.sample_count)(
                    a.min_value)(a.max_value)(a.avg_value)(a.smoothness)(a.peak_frequency)
                    .finish(std::move(a));
  // A stored histogram that cannot be read lists as empty; the rest of the row is still good.
  if (mapped) mapped->histogram = parse_histogram(histogram).value_or(std::vector<std::int64_t>{});
  return mapped;
}

// The counts {3, 0, 7} become "[3,0,7]", and no counts become "[]", which parse_histogram turns
// back into an empty vector.
std::string histogram_text(const std::vector<std::int64_t>& counts) {
  return fmt::format("[{}]", fmt::join(counts, ","));
}

// Call this straight after the UPDATE it checks, because SQLite's count is that of the latest
// write on the connection. A matched row counts even if its values stay the same, so zero means
// the WHERE clause found nothing.
Result<void> changed_one(const Connection& db, const std::string& id) {
  if (db.changes() == 0) return std::unexpected(StoreError{StoreError::Kind::device_session_not_found, id});
  return {};
}

}  // namespace

// Returns nullopt for text that is not a JSON array, and an empty vector for "[]", so a caller can
// tell unreadable from empty.
std::optional<std::vector<std::int64_t>> parse_histogram(std::string_view text) {
  auto parsed = shell::parse_json(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::int64_t> counts;
  counts.reserve(parsed->size());
  for (const auto& v : *parsed) {
    auto count = shell::read_value<std::int64_t>(v);
    // One unreadable element rejects the whole list: skipping it would move every later count into
    // the wrong bucket.
    if (!count) return std::nullopt;
    counts.push_back(*count);
  }
  return counts;
}

Result<std::string> start_device_session(Connection& db, const DeviceSession& d) {
  // ended_at is not written: a device session always starts open.
  VANTOREL_TRY(execute(db,
                       "INSERT INTO device_sessions (id, device_id, device_name, vendor_id, product_id, "
                       "driving_session_id, started_at, total_events, peak_rate, profile_id, source) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                       d.id, d.device_id, d.device_name, std::int64_t{d.vendor_id}, std::int64_t{d.product_id},
                       d.driving_session_id, d.started_at, d.total_events, d.peak_rate, d.profile_id, d.source));
  kLog.debug("Started device session: {}", d.id);
  return d.id;
}

Result<void> update_device_session(Connection& db, const std::string& id, std::int64_t total_events, double peak_rate) {
  // The totals overwrite the stored ones and are not added: calls with 500 and then 800 events
  // leave 800. Callers therefore pass running totals for the session so far.
  VANTOREL_TRY(
      execute(db, "UPDATE device_sessions SET total_events = ?1, peak_rate = ?2 WHERE id = ?3 AND ended_at IS NULL",
              total_events, peak_rate, id));
  // Because of the ended_at condition, a session that has already ended is reported as not found,
  // just like an unknown id.
  VANTOREL_TRY(changed_one(db, id));
  kLog.debug("Updated device session: {}", id);
  return {};
}

Result<void> end_device_session(Connection& db, const std::string& id, std::int64_t total_events, double peak_rate) {
  const std::string now = store_now();
  // Only an open session matches, so a second call cannot move the end time or totals set by the
  // first; it returns device_session_not_found.
  VANTOREL_TRY(execute(db,
                       "UPDATE device_sessions SET ended_at = " + end_not_before_start("?1") +
                           ", total_events = ?2, peak_rate = ?3 WHERE id = ?4 AND ended_at IS NULL",
                       now, total_events, peak_rate, id));
  VANTOREL_TRY(changed_one(db, id));
  kLog.debug("Ended device session: {}", id);
  return {};
}

Result<void> link_device_session(Connection& db, const std::string& device_session_id,
                                 const std::string& driving_session_id) {
  // There is no ended_at condition here, unlike in the update and the end, so a session that has
  // ended can still be linked. An earlier link is overwritten.
  VANTOREL_TRY(execute(db, "UPDATE device_sessions SET driving_session_id = ?1 WHERE id = ?2", driving_session_id,
                       device_session_id));
  // A link to a device session that does not exist is reported, not taken as done.
  VANTOREL_TRY(changed_one(db, device_session_id));
  kLog.debug("Linked device session {} to driving session {}", device_session_id, driving_session_id);
  return {};
}

Result<std::vector<DeviceSession>> list_device_sessions(Connection& db, std::int32_t limit, std::int32_t offset) {
  // The id settles the order of sessions that started at the same time, so pages do not repeat or
  // miss rows while the table is unchanged. A limit of 20 with offset 40 gives rows 41 to 60;
  // SQLite takes a negative limit as no limit.
  auto stmt = VANTOREL_TRY(query(db,
                                 "SELECT " + kDeviceColumns + " FROM device_sessions ORDER BY " +
                                     time_key("started_at") + " DESC, id DESC LIMIT ?1 OFFSET ?2",
                                 limit, offset));
  return collect_rows(stmt, map_device_session_row);
}

Result<void> save_input_analytics(Connection& db, const InputAnalytics& a) {
  // A later save of the same id replaces the histogram with everything that describes it, its
  // bucket count included.
  VANTOREL_TRY(execute(db,
                       "INSERT INTO input_analytics (" + kAnalyticsColumns +
                           ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) ON CONFLICT(id) DO UPDATE SET "
                           "bucket_count = excluded.bucket_count, histogram = excluded.histogram, "
                           "sample_count = excluded.sample_count, min_value = excluded.min_value, "
                           "max_value = excluded.max_value, avg_value = excluded.avg_value, "
                           "smoothness = excluded.smoothness, peak_frequency = excluded.peak_frequency",
                       a.id, a.device_session_id, a.axis_name, a.bucket_count, histogram_text(a.histogram),
                       a.sample_count, a.min_value, a.max_value, a.avg_value, a.smoothness, a.peak_frequency));
  // When the id was already stored, the row keeps its old device_session_id and axis_name, as the
  // conflict clause does not set them; this message shows the values passed in.
  kLog.debug("Saved input analytics for axis {} in session {}", a.axis_name, a.device_session_id);
  return {};
}

Result<std::vector<InputAnalytics>> get_input_analytics(Connection& db, const std::string& device_session_id) {
  // The id after axis_name gives a fixed order when one axis has several rows in the same session.
  auto stmt = VANTOREL_TRY(query(
      db, "SELECT " + kAnalyticsColumns + " FROM input_analytics WHERE device_session_id = ?1 ORDER BY axis_name, id",
      device_session_id));
  return collect_rows(stmt, map_input_analytics_row);
}

}  // namespace session_store
