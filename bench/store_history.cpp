// Session History's filters at 100,000 stored sessions: each choice of the page (simulator, period,
// active or archived) for its first page of 20, with the plan SQLite follows as the label. The
// bare limit: the same page's rows fetched by their primary keys through a bare prepared
// statement on the same file (one look-up that finds nothing for an empty page). Goal: every
// filter within 10x of its limit, however few sessions it matches, since each is read from an
// index that serves its conditions and its order.
#include "ratio.hpp"
#include "store.hpp"
#include "store_common.hpp"

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

namespace {

using store_bench::json;

store_bench::World& world() {
  static store_bench::World w(100'000);
  return w;
}

// The front end's form of an instant: "2024-05-01T10:00:00.000Z".
std::string iso(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

// The plan's lines that read the sessions, joined.
std::string plan_of(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::string plan;
  if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &stmt, nullptr) == SQLITE_OK)
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string line = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
      if (line.starts_with("SCAN s") || line.starts_with("SEARCH s") || line.starts_with("USE TEMP"))
        plan += (plan.empty() ? "" : "; ") + line;
    }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return plan;
}

void page(benchmark::State& state, json filter) {
  auto& w = world();
  filter["limit"] = 20;
  if (!filter.contains("offset")) filter["offset"] = 0;
  if (!filter.contains("archivedOnly")) filter["archivedOnly"] = false;
  const json args = {{"filter", filter}};
  std::vector<std::string> ids;
  for (const auto& row : shell::as_tree(w.call("session_list", args))) ids.push_back(row["id"]);
  auto read = session_store::SessionFilter{};
  if (auto parsed = shell::Readable<session_store::SessionFilter>::read(filter)) read = *parsed;
  state.SetLabel(plan_of(w.db_file(), session_store::session_list_sql(read)));
  state.counters["rows"] = static_cast<double>(ids.size());
  store_bench::BareQuery bare(w.db_file(),
                              "SELECT id, simulator, track_name, track_config, track_length, car_name, car_class, "
                              "session_type, started_at, ended_at, archived_at, source, metadata FROM sessions "
                              "WHERE id = ?1");
  // An empty page costs one look-up that finds nothing.
  if (ids.empty()) ids.push_back("no such session");
  bench::BareRatio ratio(state);
  for (auto _ : state)
    ratio.iteration(
        [&] {
          for (const auto& id : ids) benchmark::DoNotOptimize(bare.row(id));
        },
        [&] { benchmark::DoNotOptimize(shell::to_text(w.call("session_list", args))); });
}

const auto kNow = std::chrono::system_clock::now();

// "All Sims", "All Time", active: the page as it opens.
void BM_HistoryFirstPage(benchmark::State& s) { page(s, json::object()); }
// A simulator never driven: nothing to list.
void BM_HistorySimulatorNeverDriven(benchmark::State& s) { page(s, {{"simulator", "beamNG"}}); }
// "Today" before the day's first drive (the history's newest session started before now).
void BM_HistoryTodayBeforeAnyDrive(benchmark::State& s) { page(s, {{"after", iso(kNow)}}); }
void BM_HistoryToday(benchmark::State& s) { page(s, {{"after", iso(kNow - std::chrono::hours(6))}}); }
void BM_HistorySimulatorThisMonth(benchmark::State& s) {
  page(s, {{"simulator", "assettoCorsa"}, {"after", iso(kNow - std::chrono::days(30))}});
}
void BM_HistoryArchived(benchmark::State& s) { page(s, {{"archivedOnly", true}}); }
void BM_HistoryArchivedSimulatorNeverDriven(benchmark::State& s) {
  page(s, {{"archivedOnly", true}, {"simulator", "beamNG"}});
}
// Far down the list: the offset's rows are stepped over.
void BM_HistoryDeepPage(benchmark::State& s) { page(s, {{"offset", 10'000}}); }

BENCHMARK(BM_HistoryFirstPage)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistorySimulatorNeverDriven)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistoryTodayBeforeAnyDrive)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistoryToday)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistorySimulatorThisMonth)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistoryArchived)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistoryArchivedSimulatorNeverDriven)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistoryDeepPage)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
