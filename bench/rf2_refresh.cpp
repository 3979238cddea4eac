// One refresh of the rFactor 2 reader: when the Telemetry and Scoring buffers moved (copy and
// conversion of 128 vehicles each) and when nothing moved (two version reads per buffer).
#include <benchmark/benchmark.h>

#include "dashvane/rfactor2/client.hpp"
#include "platform/shm_testing.hpp"
#include "rfactor2/tests/rf2_fixture.hpp"

namespace {

using Buffer = dashvane::rf2_layout::Buffer;

// Times page refreshes of a client connected to a simulated plugin, once with both buffers updated
// before each refresh and once with the plugin left alone. The plugin is created before the client
// opens, and a failed open skips the benchmark with the client's error. In the moved case the two
// plugin updates are inside the timed loop, so its figure includes their cost.
void BM_Rf2RefreshMoved(benchmark::State& state) {
  platform::shm::ScopedFolder folder;
  dashvane::testing::Rf2Plugin plugin;
  // Both vehicle counts are set before the client opens, so its refreshes work on full buffers
  // from the start.
  plugin.put(Buffer::telemetry, dashvane::rf2_layout::telemetry::kNumVehicles, std::int32_t{128});
  plugin.put(Buffer::scoring, dashvane::rf2_layout::scoring::kNumVehicles, std::int32_t{128});
  auto client =
      dashvane::rf2_open_client({}, std::chrono::milliseconds(10),
                                {.stop = {}, .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1)});
  if (!client) {
    state.SkipWithError(client.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    // The empty callback changes no field: the update itself is what marks the buffer as moved,
    // and the vehicle data stays the same in every iteration.
    plugin.update(Buffer::telemetry, [] {});
    plugin.update(Buffer::scoring, [] {});
    benchmark::DoNotOptimize(dashvane::rf2_refresh_pages(*client));
  }
}
BENCHMARK(BM_Rf2RefreshMoved)->Unit(benchmark::kMicrosecond);

void BM_Rf2RefreshUnchanged(benchmark::State& state) {
  platform::shm::ScopedFolder folder;
  dashvane::testing::Rf2Plugin plugin;
  auto client =
      dashvane::rf2_open_client({}, std::chrono::milliseconds(10),
                                {.stop = {}, .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1)});
  if (!client) {
    state.SkipWithError(client.error().message.c_str());
    return;
  }
  // No update runs between calls, so repeated refreshes find the buffers as the previous one left
  // them.
  for (auto _ : state) benchmark::DoNotOptimize(dashvane::rf2_refresh_pages(*client));
}
BENCHMARK(BM_Rf2RefreshUnchanged)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
