// The session list and the driver list: one statement per page, built from the filter.
#include "schema.hpp"
#include "shell/try.hpp"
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
    auto stmt = VANTOREL_TRY(db.prepare(sql));
    for (std::size_t i = 0; i < params.size(); ++i) {
      VANTOREL_TRY(std::visit([&](const auto& v) { return stmt.bind_at(static_cast<int>(i + 1), v); }, params[i]));
    }
    return stmt;
  }
};

// " AND <column> contains <text>": the text matched as itself, its "%", "_" and backslash escaped,
// so that LIKE's wildcards are only the two around it. ASCII letters still match in either case,
// as LIKE does.
void add_contains(QueryText& q, std::string_view column, const std::string& text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  q.add(" AND " + std::string(column) + " LIKE ? ESCAPE '\\'", pattern + "%");
}

Result<SessionSummary> map_session_summary_row(const Statement& row) {
  auto session = VANTOREL_TRY(map_session_row(row));
  SessionSummary s{std::move(session)};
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

// The index that serves a list's conditions and its order: the page's views (the unarchived
// sessions, the archived ones, each with or without a simulator) have partial indexes of their
// own, keyed by the start instant, so a filter that matches few sessions reads only those and a
// page costs its own rows; so do the sessions left open, which tracking asks for at every start.
// The planner, left alone, would rather seek archived_at and sort every match, so the index is
// named (the statement states each partial index's condition, as SQLite needs to use it).
const char* list_index(const SessionFilter& f) {
  const bool sim = f.simulator.has_value();
  if (f.open_only.value_or(false)) return "idx_sessions_open";
  if (f.archived_only.value_or(false)) return sim ? "idx_sessions_sim_archived_key" : "idx_sessions_archived_key";
  if (!f.include_archived.value_or(false)) return sim ? "idx_sessions_sim_active_key" : "idx_sessions_active_key";
  return "idx_sessions_started_key";
}

// Which branch of the list a statement reads when the filter bounds the start: the sessions whose
// start is an instant (a range of the index), or those whose start text no time reading accepts,
// which compare as texts. Without bounds one statement reads both.
enum class Starts { all, instants, unreadable };

// Lap count and best lap come per row from correlated subqueries over the laps' indexes, so only
// the rows of the page pay for them.
void add_select(QueryText& q, const SessionFilter& f, Starts starts) {
  const std::string key = time_key("s.started_at");
  q.add(
      "SELECT s.id, s.simulator, s.track_name, s.track_config, s.track_length, s.car_name, s.car_class, "
      "s.session_type, s.started_at, s.ended_at, s.archived_at, s.source, s.metadata, "
      "(SELECT COUNT(*) FROM laps l WHERE l.session_id = s.id) AS lap_count, "
      "(SELECT MIN(l.lap_time) FROM laps l WHERE l.session_id = s.id AND l.is_valid = 1) AS best_lap, " +
      key + " AS start_key FROM sessions s INDEXED BY " + list_index(f) +
      (f.open_only.value_or(false) ? " WHERE s.ended_at IS NULL" : " WHERE 1=1"));
  if (f.simulator) q.add(" AND s.simulator = ?", std::string(stored_text(*f.simulator)));
  if (f.track_name) add_contains(q, "s.track_name", *f.track_name);
  if (f.car_name) add_contains(q, "s.car_name", *f.car_name);
  if (f.session_type) q.add(" AND s.session_type = ?", std::string(stored_text(*f.session_type)));
  if (f.source) q.add(" AND s.source = ?", *f.source);
  const std::pair<const char*, const std::optional<std::string>*> bounds[] = {{">=", &f.after}, {"<=", &f.before}};
  if (starts == Starts::unreadable) q.add(" AND " + key + " IS NULL");
  for (const auto& [op, bound] : bounds) {
    if (!*bound) continue;
    switch (starts) {
      case Starts::instants: q.add(" AND " + key + " " + op + " julianday(?)", **bound); break;
      case Starts::unreadable: q.add(std::string(" AND s.started_at ") + op + " ?", **bound); break;
      case Starts::all:
        // A bound no time reading accepts compares with every start as a text.
        q.add(std::string(" AND COALESCE(") + key + " " + op + " julianday(?), s.started_at " + op + " ?)", **bound);
        q.params.emplace_back(**bound);
        break;
    }
  }
  if (f.archived_only.value_or(false))
    q.add(" AND s.archived_at IS NOT NULL");
  else if (!f.include_archived.value_or(false))
    q.add(" AND s.archived_at IS NULL");
}

// `bounds_are_instants`: the after and before texts given are times SQLite reads (the page's
// always are). Sessions are compared on the instant they started, and a start text that is no
// time compares as a text: such rows have no instant to range over, so they come from a second
// branch that seeks them alone.
QueryText session_list_query(const SessionFilter& f, bool bounds_are_instants) {
  QueryText q;
  const bool bounded = f.after || f.before;
  if (!bounded || !bounds_are_instants) {
    add_select(q, f, Starts::all);
  } else {
    add_select(q, f, Starts::instants);
    q.add(" UNION ALL ");
    add_select(q, f, Starts::unreadable);
  }
  // Newest first by instant (a start with none last); the id breaks ties so that pages neither
  // skip nor repeat rows.
  q.add(" ORDER BY start_key DESC, id DESC");
  q.page(f.limit, f.offset);
  return q;
}

// True when SQLite reads each bound the filter gives as a time.
Result<bool> bounds_are_instants(Connection& db, const SessionFilter& f) {
  for (const auto* bound : {&f.after, &f.before}) {
    if (!*bound) continue;
    auto stmt = VANTOREL_TRY(query(db, "SELECT julianday(?1) IS NOT NULL", **bound));
    VANTOREL_TRY(stmt.step());
    auto readable = VANTOREL_TRY(stmt.boolean(0));
    if (!readable) return false;
  }
  return true;
}

}  // namespace

std::string session_list_sql(const SessionFilter& f) { return session_list_query(f, true).sql; }

Result<std::vector<SessionSummary>> list_sessions(Connection& db, const SessionFilter& f) {
  auto instants = VANTOREL_TRY(bounds_are_instants(db, f));
  auto stmt = VANTOREL_TRY(session_list_query(f, instants).prepare(db));
  return collect_rows(stmt, map_session_summary_row);
}

namespace {

QueryText driver_list_query(const DriverFilter& f) {
  QueryText q;
  q.add(std::string("SELECT ") + kDriverColumns + " FROM drivers WHERE 1=1");
  if (f.tag) q.add(" AND tag = ?", std::string(stored_text(*f.tag)));
  if (f.simulator) q.add(" AND simulator = ?", std::string(stored_text(*f.simulator)));
  if (f.name_search) add_contains(q, "name", *f.name_search);
  if (f.has_incidents.value_or(false)) q.add(" AND incident_count > 0");
  if (f.min_races) q.add(" AND races_together >= ?", std::int64_t{*f.min_races});
  q.add(driver_order(f.sort_by, f.sort_desc));
  q.page(f.limit, f.offset);
  return q;
}

}  // namespace

std::string driver_list_sql(const DriverFilter& f) { return driver_list_query(f).sql; }

Result<std::vector<Driver>> list_drivers(Connection& db, const DriverFilter& f) {
  auto stmt = VANTOREL_TRY(driver_list_query(f).prepare(db));
  return collect_rows(stmt, map_driver_row);
}

}  // namespace session_store
