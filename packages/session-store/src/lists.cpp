// The session list and the driver list: one statement per page, built from the filter.
#include "store.hpp"

#include <variant>

namespace session_store {
namespace {

using Param = std::variant<std::string, std::int64_t>;

// Text and parameters of a query being built; the caller's values are always bound, never
// written into the text.
struct QueryText {
  std::string sql;
  std::vector<Param> params;

  void add(std::string_view fragment) { sql += fragment; }
  template <class V>
  void add(std::string_view fragment, V value) {
    sql += fragment;
    params.emplace_back(std::move(value));
  }
  // Paging. Every row, unless a limit is given; an offset alone skips rows with no upper bound.
  void page(const std::optional<std::int32_t>& limit, const std::optional<std::int32_t>& offset) {
    if (!limit && !offset) return;
    add(" LIMIT ?", std::int64_t{limit.value_or(-1)});
    if (offset) add(" OFFSET ?", std::int64_t{*offset});
  }

  Result<Statement> prepare(Connection& db) const {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    for (std::size_t i = 0; i < params.size(); ++i) {
      auto ok = std::visit([&](const auto& v) { return stmt->bind_at(static_cast<int>(i + 1), v); }, params[i]);
      if (!ok) return std::unexpected(ok.error());
    }
    return std::move(*stmt);
  }
};

std::string contains_pattern(const std::string& text) { return "%" + text + "%"; }

// A time condition on the instant both texts name; where either cannot be read as a time, the
// texts are compared as they are.
void add_time_bound(QueryText& q, const char* op, const std::string& bound) {
  q.add(
      std::string(" AND COALESCE(") + time_key("s.started_at") + " " + op + " julianday(?), s.started_at " + op + " ?)",
      bound);
  q.params.emplace_back(bound);
}

Result<SessionSummary> map_session_summary_row(const Statement& row) {
  auto session = map_session_row(row);
  if (!session) return std::unexpected(session.error());
  SessionSummary s{std::move(*session)};
  return RowReader(row, 13)(s.lap_count)(s.best_lap).finish(std::move(s));
}

// The columns a driver list may be sorted by; any other text sorts by last_seen.
constexpr std::string_view kDriverSortColumns[] = {"id",         "name",      "platform_id",    "simulator",
                                                   "tag",        "notes",     "races_together", "incident_count",
                                                   "first_seen", "last_seen", "metadata",       "created_at"};

std::string driver_order(const std::optional<std::string>& sort_by, bool desc) {
  std::string_view column = "last_seen";
  for (auto c : kDriverSortColumns)
    if (sort_by && *sort_by == c) column = c;
  const char* dir = desc ? " DESC" : " ASC";
  // Times may be stored in more than one form: they sort by the instant they name.
  std::string key(column);
  if (column == "first_seen" || column == "last_seen" || column == "created_at")
    key = time_key(column) + dir + ", " + std::string(column);
  return " ORDER BY " + key + dir + ", id" + dir;
}

}  // namespace

namespace {

QueryText session_list_query(const SessionFilter& f) {
  // Lap count and best lap per row by correlated subqueries over the laps' indexes, and the rows
  // walked in the order index (the planner would rather filter on archived_at and sort every
  // row, subqueries included): a page costs its own rows. The open sessions have an index of
  // their own, in the same order.
  const bool open_only = f.open_only.value_or(false);
  QueryText q;
  q.add(std::string("SELECT s.id, s.simulator, s.track_name, s.track_config, s.track_length, s.car_name, s.car_class, "
                    "s.session_type, s.started_at, s.ended_at, s.archived_at, s.source, s.metadata, "
                    "(SELECT COUNT(*) FROM laps l WHERE l.session_id = s.id) AS lap_count, "
                    "(SELECT MIN(l.lap_time) FROM laps l WHERE l.session_id = s.id AND l.is_valid = 1) AS best_lap "
                    "FROM sessions s INDEXED BY ") +
        (open_only ? "idx_sessions_open WHERE s.ended_at IS NULL" : "idx_sessions_started_key WHERE 1=1"));
  if (f.simulator) q.add(" AND s.simulator = ?", std::string(stored_text(*f.simulator)));
  if (f.track_name) q.add(" AND s.track_name LIKE ?", contains_pattern(*f.track_name));
  if (f.car_name) q.add(" AND s.car_name LIKE ?", contains_pattern(*f.car_name));
  if (f.session_type) q.add(" AND s.session_type = ?", std::string(stored_text(*f.session_type)));
  if (f.source) q.add(" AND s.source = ?", *f.source);
  if (f.after) add_time_bound(q, ">=", *f.after);
  if (f.before) add_time_bound(q, "<=", *f.before);
  if (f.archived_only.value_or(false))
    q.add(" AND s.archived_at IS NOT NULL");
  else if (!f.include_archived.value_or(false))
    q.add(" AND s.archived_at IS NULL");
  // Newest first by instant; the id breaks ties so that pages neither skip nor repeat rows.
  q.add(" ORDER BY " + time_key("s.started_at") + " DESC, s.id DESC");
  q.page(f.limit, f.offset);
  return q;
}

}  // namespace

std::string session_list_sql(const SessionFilter& f) { return session_list_query(f).sql; }

Result<std::vector<SessionSummary>> list_sessions(Connection& db, const SessionFilter& f) {
  auto stmt = session_list_query(f).prepare(db);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows(*stmt, map_session_summary_row);
}

namespace {

QueryText driver_list_query(const DriverFilter& f) {
  QueryText q;
  q.add(std::string("SELECT ") + kDriverColumns + " FROM drivers WHERE 1=1");
  if (f.tag) q.add(" AND tag = ?", std::string(stored_text(*f.tag)));
  if (f.simulator) q.add(" AND simulator = ?", std::string(stored_text(*f.simulator)));
  if (f.name_search) q.add(" AND name LIKE ?", contains_pattern(*f.name_search));
  if (f.has_incidents.value_or(false)) q.add(" AND incident_count > 0");
  if (f.min_races) q.add(" AND races_together >= ?", std::int64_t{*f.min_races});
  q.add(driver_order(f.sort_by, f.sort_desc));
  q.page(f.limit, f.offset);
  return q;
}

}  // namespace

std::string driver_list_sql(const DriverFilter& f) { return driver_list_query(f).sql; }

Result<std::vector<Driver>> list_drivers(Connection& db, const DriverFilter& f) {
  auto stmt = driver_list_query(f).prepare(db);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows(*stmt, map_driver_row);
}

}  // namespace session_store
