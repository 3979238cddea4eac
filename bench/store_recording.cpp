// The front end's recording tick at 20,000 stored sessions: one lap, then one standings update
// (find-or-create of 40 drivers and their link to the session). Goal: well under 10 ms, also for
// a grid never met before with 40,000 drivers already stored.
#include "store_common.hpp"

#include <benchmark/benchmark.h>

namespace {

using store_bench::json;

// One tick: a lap, then each of the 40 drivers found by name (created when not found) and the
// grid linked to the session in one call. `grid` names the drivers of this tick.
void tick(store_bench::World& world, int n, const std::string& grid) {
  const std::string t = std::to_string(n);
  world.call("session_add_lap", {{"lap",
                                  {{"id", "lap-" + t},
                                   {"sessionId", "live"},
                                   {"lapNumber", n},
                                   {"lapTime", 91.234},
                                   {"isValid", true},
                                   {"pitted", false}}}});
  json entries = json::array();
  for (int d = 0; d < 40; ++d) {
    const std::string name = grid + " driver " + std::to_string(d);
    json found = world.call("driver_find_by_name", {{"name", name}, {"simulator", "iRacing"}});
    std::string id = grid + "-" + std::to_string(d);
    if (found.is_null()) world.call("driver_upsert", {{"driver", store_bench::met_driver(id, name)}});
    entries.push_back({{"id", "entry-" + t + "-" + std::to_string(d)},
                       {"sessionId", "live"},
                       {"driverId", id},
                       {"driverName", name},
                       {"startPosition", d + 1}});
  }
  world.call("session_add_drivers", {{"sessionDrivers", entries}});
}

void start_live(store_bench::World& world) { world.call("session_start", {{"session", store_bench::live_session()}}); }

// The usual tick: the grid is known after the first standings, so every look-up finds its driver.
void BM_RecordLapAndStandings(benchmark::State& bench) {
  store_bench::World world(store_bench::kSessions);
  start_live(world);
  int n = 0;
  tick(world, n++, "grid");
  for (auto _ : bench) tick(world, n++, "grid");
}
BENCHMARK(BM_RecordLapAndStandings)->Unit(benchmark::kMillisecond)->Iterations(300);

// The worst tick: 40 drivers never met before, each looked up in vain and created with its own
// upsert, among 2,000 and 40,000 drivers met.
void BM_RecordLapAndNewGrid(benchmark::State& bench) {
  store_bench::World world(store_bench::kSessions, static_cast<int>(bench.range(0)));
  start_live(world);
  int n = 0;
  for (auto _ : bench) {
    ++n;
    tick(world, n, "grid" + std::to_string(n));
  }
}
BENCHMARK(BM_RecordLapAndNewGrid)->Arg(2000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
