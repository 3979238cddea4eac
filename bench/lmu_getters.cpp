// The Le Mans Ultimate getters the front end calls every second, read in place from a page
// with a full field of 104 cars (the player last, so every search walks the whole page).
#include <benchmark/benchmark.h>

#include "adapters/lmu/lmu_getters.hpp"
#include "adapters/lmu/tests/lmu_fixture.hpp"
#include "platform/shm_testing.hpp"

namespace {

namespace L = sim_bridge::lmu::layout;

// Fills a simulated game page with cars, opens it as a reader and times the telemetry, standings
// and session builders on it. Each benchmark builds its own field before its loop, so setup stays
// out of the timings. The folder is declared first and so outlives the game and the page, which
// are destroyed before it.
struct Field {
  platform::shm::ScopedFolder folder;
  sim_bridge::lmu::testing::LmuGame game;
  std::shared_ptr<const sim_bridge::lmu::LmuPage> page;
  sim_bridge::lmu::LmuVehicleLookup lookup;

  Field() {
    for (std::size_t i = 0; i < L::kMaxVehicles; ++i) {
      // Ids start at 1 while slots start at 0, and only the last slot is flagged as the player.
      game.car(i, static_cast<std::int32_t>(i + 1), i + 1 == L::kMaxVehicles, i);
      // Places run against slot order: slot 0 is 104th and the player in slot 103 is 1st, so the
      // standings do not arrive already sorted by place.
      game.scoring(i, L::scoring::kPlace, static_cast<std::uint8_t>(L::kMaxVehicles - i));
      game.scoring_text(i, L::scoring::kDriverName, L::scoring::kDriverNameSize, "Driver " + std::to_string(i));
      game.scoring_text(i, L::scoring::kVehFilename, L::scoring::kVehFilenameSize,
                        "car" + std::to_string(i % 10) + ".veh");
    }
    // The ten keys match the i % 10 file names above, so every car has an entry in the lookup:
    // slot 27 uses car7.veh, which maps to Car 7.
    for (int c = 0; c < 10; ++c) (*lookup.lock())["car" + std::to_string(c) + ".veh"] = "Car " + std::to_string(c);
    page = *sim_bridge::lmu::LmuPage::open();
  }
};

void BM_LmuTelemetry(benchmark::State& state) {
  Field f;
  for (auto _ : state) benchmark::DoNotOptimize(sim_bridge::lmu::lmu_build_telemetry(*f.page));
}
BENCHMARK(BM_LmuTelemetry)->Unit(benchmark::kMicrosecond);

void BM_LmuStandings(benchmark::State& state) {
  Field f;
  for (auto _ : state) benchmark::DoNotOptimize(sim_bridge::lmu::lmu_build_standings(*f.page, f.lookup, 0));
}
BENCHMARK(BM_LmuStandings)->Unit(benchmark::kMicrosecond);

void BM_LmuSession(benchmark::State& state) {
  Field f;
  for (auto _ : state) benchmark::DoNotOptimize(sim_bridge::lmu::lmu_build_session(*f.page));
}
BENCHMARK(BM_LmuSession)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
