// The statistics of the last days: driving sessions, device sessions and input analytics.
#include "schema.hpp"
#include "shell/try.hpp"
#include "store.hpp"

#include <fmt/format.h>

#include <unordered_map>

namespace session_store {
namespace {

// The sessions (and device sessions) of a period are found through the index on their start;
// left to itself the planner walks a whole other index for the groupings.
constexpr const char* kSessions = " sessions INDEXED BY idx_sessions_started_at ";
constexpr const char* kDeviceSessions = " device_sessions INDEXED BY idx_device_sessions_started_key ";

// A driving session is in the period when its start, as stored, sorts at or after SQLite's text
// of now - N days. The texts compare character by character, so a start written with a "T" (the
// front end's form and the store's own) is in the period all through the cutoff's date, one in
// SQLite's form from the cutoff's second on; the clean-up deletes exactly the sessions before it.
std::string started_in_period(std::string_view column) { return std::string(column) + " >= datetime('now', ?1)"; }

// A device session's start is within the period when the instant it names is at or after
// now - N days.
std::string in_period(std::string_view column) { return time_key(column) + " >= julianday('now', ?1)"; }

// The length of a session in minutes; an open one counts up to now. The wall clock may have
// stepped back since the session began (an end stored before its start, a start still ahead of
// now): such a session lasted 0 minutes, never less. Times SQLite cannot read stay NULL.
std::string minutes_of(std::string_view prefix) {
  return fmt::format("MAX(0, (julianday(COALESCE({0}ended_at, datetime('now'))) - julianday({0}started_at)) * 24 * 60)",
                     prefix);
}

// Reads the single row of a one-row query into `fields`, in column order.
template <class... T>
Result<bool> one_row(Connection& db, const std::string& sql, const std::string& period, T&... fields) {
  auto stmt = VANTOREL_TRY(query(db, sql, period));
  auto row = VANTOREL_TRY(stmt.step());
  if (!row) return false;
  RowReader reader(stmt);
  (reader(fields), ...);
  VANTOREL_TRY(reader.finish(true));
  return true;
}

// The value with the most sessions of the period, or null.
Result<std::optional<std::string>> most_driven(Connection& db, const char* column, const std::string& period,
                                               const char* extra = "") {
  std::optional<std::string> value;
  VANTOREL_TRY(one_row(db,
                       fmt::format("SELECT {0} FROM{3}WHERE {1}{2} GROUP BY {0} ORDER BY COUNT(*) DESC, {0} LIMIT 1",
                                   column, started_in_period("started_at"), extra, kSessions),
                       period, value));
  return value;
}

Result<std::int64_t> checked_add(std::int64_t a, std::int64_t b, std::string_view what) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return std::unexpected(
        StoreError{StoreError::Kind::invalid_data, fmt::format("{} exceeds the 64-bit range", what)});
  return sum;
}

}  // namespace

Result<json> session_stats(Connection& db, std::int32_t days) {
  const std::string period = period_modifier(days);
  const std::string laps_of_period =
      " FROM laps l JOIN sessions s ON l.session_id = s.id WHERE " + started_in_period("s.started_at");
  const std::string timed_valid = laps_of_period + " AND l.is_valid = 1 AND l.lap_time IS NOT NULL";

  std::int32_t total_sessions = 0;
  double total_minutes = 0;
  auto step = one_row(db,
                      "SELECT COUNT(*), COALESCE(SUM(" + minutes_of("") + "), 0) FROM" + std::string(kSessions) +
                          "WHERE " + started_in_period("started_at"),
                      period, total_sessions, total_minutes);
  VANTOREL_TRY(step);

  // One pass over the period's laps: all of them, the valid ones, and the mean of the timed valid
  // ones (AVG leaves out the NULL of an invalid or untimed lap).
  std::int32_t total_laps = 0;
  std::optional<std::int32_t> valid_laps;
  std::optional<double> avg_time, consistency;
  step = one_row(db,
                 "SELECT COUNT(*), SUM(CASE WHEN l.is_valid = 1 THEN 1 ELSE 0 END), "
                 "AVG(CASE WHEN l.is_valid = 1 THEN l.lap_time END)" +
                     laps_of_period,
                 period, total_laps, valid_laps, avg_time);
  VANTOREL_TRY(step);

  std::optional<double> best_time;
  std::optional<std::string> best_track, best_car;
  {
    double time = 0;
    std::string track;
    step = one_row(db, "SELECT l.lap_time, s.track_name, s.car_name" + timed_valid + " ORDER BY l.lap_time ASC LIMIT 1",
                   period, time, track, best_car);
    VANTOREL_TRY(step);
    if (*step) {
      best_time = time;
      best_track = std::move(track);
    }
  }

  if (avg_time) {
    auto stmt = VANTOREL_TRY(query(
        db, "SELECT SQRT(AVG((l.lap_time - ?2) * (l.lap_time - ?2))) / ?2 * 100" + timed_valid, period, *avg_time));
    VANTOREL_TRY(stmt.step());
    auto value = VANTOREL_TRY(stmt.optional_real(0));
    consistency = value;
  }

  auto sim = VANTOREL_TRY(most_driven(db, "simulator", period));
  auto track = VANTOREL_TRY(most_driven(db, "track_name", period));
  auto car = VANTOREL_TRY(most_driven(db, "car_name", period, " AND car_name IS NOT NULL"));

  std::optional<std::string> last_date;
  step = one_row(db,
                 "SELECT started_at FROM" + std::string(kSessions) + "WHERE " + started_in_period("started_at") +
                     " ORDER BY " + time_key("started_at") + " DESC LIMIT 1",
                 period, last_date);
  VANTOREL_TRY(step);

  // Per simulator, each session once with its laps; the distance of each session at its own track
  // length where that is known.
  const std::string lap_count = "(SELECT COUNT(*) FROM laps l WHERE l.session_id = s.id)";
  double distance = 0;
  json by_sim = json::array();
  {
    auto stmt = VANTOREL_TRY(query(db,
                                   "SELECT s.simulator, COUNT(*), COALESCE(SUM(" + lap_count + "), 0), COALESCE(SUM(" +
                                       minutes_of("s.") + "), 0), COALESCE(SUM(" + lap_count +
                                       " * CASE WHEN s.track_length > 0 THEN s.track_length / 1000.0 ELSE 4.0 END), 0) "
                                       "FROM sessions s INDEXED BY idx_sessions_started_at WHERE " +
                                       started_in_period("s.started_at") + " GROUP BY s.simulator ORDER BY s.simulator",
                                   period));
    auto rows = collect_rows(stmt, [&distance](const Statement& row) -> Result<json> {
      Simulator simulator = Simulator::unknown;
      std::int32_t sessions = 0, laps = 0;
      double minutes = 0, km = 0;
      VANTOREL_TRY(RowReader(row)(simulator, parse_simulator)(sessions)(laps)(minutes)(km).finish(true));
      distance += km;
      json entry = json::object();
      entry["simulator"] = json_name(simulator);
      entry["sessions"] = sessions;
      entry["minutes"] = real_json(minutes);
      entry["laps"] = laps;
      return entry;
    });
    VANTOREL_TRY(rows);
    for (auto& r : *rows) by_sim.push_back(std::move(r));
  }

  json out = json::object();
  out["periodDays"] = days;
  out["totalMinutes"] = real_json(total_minutes);
  out["totalSessions"] = total_sessions;
  out["totalLaps"] = total_laps;
  out["validLaps"] = valid_laps.value_or(0);
  out["totalDistanceKm"] = real_json(distance);
  out["bestLapTime"] = real_json(best_time);
  out["bestLapTrack"] = shell::json_or_null(best_track);
  out["bestLapCar"] = shell::json_or_null(best_car);
  out["avgLapTime"] = real_json(avg_time);
  out["consistencyPct"] = real_json(consistency);
  out["mostDrivenSim"] = sim ? json_name(parse_simulator(*sim)) : json(nullptr);
  out["mostDrivenTrack"] = shell::json_or_null(track);
  out["mostDrivenCar"] = shell::json_or_null(car);
  out["lastSessionDate"] = shell::json_or_null(last_date);
  out["bySimulator"] = std::move(by_sim);
  return out;
}

Result<json> device_session_stats(Connection& db, std::int32_t days) {
  std::int32_t sessions = 0;
  double minutes = 0, peak = 0;
  std::int64_t events = 0;
  // SQLite's SUM fails with "integer overflow" rather than wrap: the total is checked.
  auto ok = one_row(db,
                    "SELECT COUNT(*), COALESCE(SUM(" + minutes_of("") +
                        "), 0), COALESCE(SUM(total_events), 0), COALESCE(MAX(peak_rate), 0) FROM" + kDeviceSessions +
                        "WHERE " + in_period("started_at"),
                    period_modifier(days), sessions, minutes, events, peak);
  VANTOREL_TRY(ok);

  auto stmt = VANTOREL_TRY(query(db,
                                 "SELECT date(started_at) AS day, COALESCE(SUM(" + minutes_of("") + "), 0) FROM" +
                                     kDeviceSessions + "WHERE " + in_period("started_at") +
                                     " GROUP BY date(started_at) ORDER BY day ASC",
                                 std::string("-7 days")));
  auto daily = collect_rows(stmt, [](const Statement& row) -> Result<json> {
    std::string day;
    double day_minutes = 0;
    VANTOREL_TRY(RowReader(row)(day)(day_minutes).finish(true));
    return json::array({day, real_json(day_minutes)});
  });
  VANTOREL_TRY(daily);

  json out = json::object();
  out["totalSessions"] = sessions;
  out["totalHours"] = real_json(minutes / 60.0);
  out["totalEvents"] = events;
  out["peakRate"] = real_json(peak);
  out["avgSessionMinutes"] = real_json(sessions > 0 ? minutes / sessions : 0.0);
  out["dailyActivity"] = json(std::move(*daily));
  return out;
}

Result<json> input_analytics_summary(Connection& db, std::int32_t days) {
  const std::string period = period_modifier(days);
  const std::string joined = " FROM input_analytics ia JOIN device_sessions ds ON ds.id = ia.device_session_id WHERE " +
                             in_period("ds.started_at");
  struct Row {
    std::string axis, histogram;
    std::int64_t samples = 0;
    double smoothness = 0, peak = 0, avg = 0;
    std::int32_t buckets = 0;
  };
  auto stmt =
      VANTOREL_TRY(query(db,
                         "SELECT ia.axis_name, ia.histogram, ia.sample_count, ia.smoothness, ia.peak_frequency, "
                         "ia.avg_value, ia.bucket_count" +
                             joined + " ORDER BY ia.axis_name, ia.created_at, ia.id",
                         period));
  auto rows = collect_rows(stmt, [](const Statement& row) -> Result<Row> {
    Row r;
    return RowReader(row)(r.axis)(r.histogram)(r.samples)(r.smoothness)(r.peak)(r.avg)(r.buckets).finish(std::move(r));
  });
  VANTOREL_TRY(rows);

  std::int32_t sessions = 0;
  VANTOREL_TRY(one_row(db, "SELECT COUNT(DISTINCT ia.device_session_id)" + joined, period, sessions));

  struct Axis {
    std::string name;
    std::vector<std::int64_t> counters;
    std::int64_t samples = 0;
    double smoothness = 0, peak = 0, avg = 0;
    int rows = 0;
  };
  std::vector<Axis> axes;
  std::unordered_map<std::string, std::size_t> index;
  for (const Row& r : *rows) {
    auto [it, fresh] = index.try_emplace(r.axis, axes.size());
    if (fresh) {
      // The first row of an axis gives its bucket count, which sizes the merged histogram.
      if (r.buckets < 0 || r.buckets > kMaxBuckets)
        return std::unexpected(
            StoreError{StoreError::Kind::invalid_data,
                       fmt::format("bucket count {} of axis {} is outside 0 to {}", r.buckets, r.axis, kMaxBuckets)});
      axes.push_back({r.axis, std::vector<std::int64_t>(static_cast<std::size_t>(r.buckets), 0)});
    }
    Axis& a = axes[it->second];
    // An unreadable histogram adds no counts but its row still counts in the means.
    const auto counts = parse_histogram(r.histogram).value_or(std::vector<std::int64_t>{});
    for (std::size_t k = 0; k < counts.size() && k < a.counters.size(); ++k) {
      auto sum = VANTOREL_TRY(checked_add(a.counters[k], counts[k], "a histogram count of axis " + a.name));
      a.counters[k] = sum;
    }
    auto samples = VANTOREL_TRY(checked_add(a.samples, r.samples, "the sample count of axis " + a.name));
    a.samples = samples;
    a.smoothness += r.smoothness;
    a.peak += r.peak;
    a.avg += r.avg;
    ++a.rows;
  }

  json out_axes = json::array();
  double smoothness_sum = 0;
  for (const Axis& a : axes) {
    std::int64_t total = 0;
    for (auto c : a.counters) {
      auto sum = VANTOREL_TRY(checked_add(total, c, "the histogram total of axis " + a.name));
      total = sum;
    }
    json histogram = json::array();
    for (auto c : a.counters)
      histogram.push_back(real_json(total > 0 ? static_cast<double>(c) / static_cast<double>(total) * 100.0 : 0.0));
    const double avg_smoothness = a.smoothness / a.rows;
    smoothness_sum += avg_smoothness;
    json entry = json::object();
    entry["axisName"] = a.name;
    entry["histogram"] = std::move(histogram);
    entry["totalSamples"] = a.samples;
    entry["avgSmoothness"] = real_json(avg_smoothness);
    entry["avgPeakFrequency"] = real_json(a.peak / a.rows);
    entry["avgValue"] = real_json(a.avg / a.rows);
    out_axes.push_back(std::move(entry));
  }
  json out = json::object();
  out["axes"] = std::move(out_axes);
  out["overallSmoothness"] = real_json(axes.empty() ? 0.0 : smoothness_sum / static_cast<double>(axes.size()));
  out["sessionsAnalyzed"] = sessions;
  return out;
}

}  // namespace session_store
