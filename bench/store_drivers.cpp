// "driver_find_by_name", which the recording tick runs for each driver in the standings, at 400,
// 4,000 and 40,000 drivers met (a fifth of them iRacing's). Its bare limit: the same driver's row
// fetched by its primary key through a bare prepared statement on the same file. Goal: flat
// across the three sizes and within 2x of the limit.
#include "ratio.hpp"
#include "store_common.hpp"

#include <benchmark/benchmark.h>

namespace {

using store_bench::json;

void BM_DriverLookup(benchmark::State& state) {
  const int drivers = static_cast<int>(state.range(0));
  store_bench::World world(100, drivers);
  store_bench::BareQuery by_id(
      world.db_file(),
      "SELECT id, name, platform_id, simulator, tag, notes, races_together, incident_count, first_seen, "
      "last_seen, metadata FROM drivers WHERE id = ?1");
  bench::BareRatio ratio(state);
  long long k = 0;
  for (auto _ : state) {
    const auto d =
        static_cast<int>(k++ * 5 * 7919 % drivers);  // a multiple of 5: an iRacing driver, spread over the table
    const std::string id = "hd" + std::to_string(d);
    json args = {{"name", "Driver " + std::to_string(d)}, {"simulator", "iRacing"}};
    ratio.iteration(
        [&] { benchmark::DoNotOptimize(by_id.row(id)); },
        [&] { benchmark::DoNotOptimize(shell::to_text(world.call("driver_find_by_name", std::move(args)))); });
  }
}
BENCHMARK(BM_DriverLookup)->Arg(400)->Arg(4000)->Arg(40000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
