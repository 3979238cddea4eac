// One Assetto Corsa updater refresh (a new physics and graphics packet copied out of their
// pages and converted) and the getters' record building, on synthetic pages in a temporary
// shm folder.
#include "adapters/assetto_corsa/records.hpp"
#include "dashvane/assetto_corsa/page_client.hpp"
#include "platform/shm.hpp"
#include "platform/shm_testing.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace dac = dashvane::assetto_corsa;
namespace acs = sim_bridge::assetto_corsa;

namespace {

// The physics page as the game documents it ends after the local velocity.
constexpr std::size_t kDocumentedPhysicsBytes = 580;

// The game's side: three pages of the game's own sizes in a folder of the benchmark's own.
struct Pages {
  Pages() {
    statics = std::move(*platform::shm::Mapping::create(dac::kStaticPageName, dac::kStaticPageBytes));
    physics = std::move(*platform::shm::Mapping::create(dac::kPhysicsPageName, kDocumentedPhysicsBytes));
    graphics = std::move(*platform::shm::Mapping::create(dac::kGraphicsPageName, dac::kGraphicsPageBytes));
    const char16_t version[] = u"1.7";
    std::memcpy(statics->mutable_data(), version, sizeof version);
    const std::int32_t live = 2;
    std::memcpy(graphics->mutable_data() + 4, &live, 4);
  }
  void next_packet() {
    ++packet;
    std::memcpy(physics->mutable_data(), &packet, 4);
    std::memcpy(graphics->mutable_data(), &packet, 4);
  }

  platform::shm::ScopedFolder folder;
  std::optional<platform::shm::Mapping> statics, physics, graphics;
  std::int32_t packet = 0;
};

std::optional<dac::AcPageClient> connect(benchmark::State& state) {
  auto client = dac::ac_pages_connect({});
  if (!client) {
    state.SkipWithError("connect failed");
    return std::nullopt;
  }
  return std::move(*client);
}

void BM_AcRefresh(benchmark::State& state) {
  Pages pages;
  auto client = connect(state);
  if (!client) return;
  for (auto _ : state) {
    pages.next_packet();
    auto update = dac::ac_pages_wait_update(*client, {});
    benchmark::DoNotOptimize(update.snapshot.graphics.get());
  }
}
BENCHMARK(BM_AcRefresh);

void BM_AcTelemetryRecord(benchmark::State& state) {
  Pages pages;
  auto client = connect(state);
  if (!client) return;
  const auto snapshot = client->snapshot();
  for (auto _ : state) {
    auto telemetry = acs::ac_build_telemetry(snapshot);
    benchmark::DoNotOptimize(telemetry);
  }
}
BENCHMARK(BM_AcTelemetryRecord);

void BM_AcStandingsRecord(benchmark::State& state) {
  Pages pages;
  auto client = connect(state);
  if (!client) return;
  const auto snapshot = client->snapshot();
  const acs::AcCarUi car{"ks_car", "Car", "Brand", "GT3"};
  for (auto _ : state) {
    auto standings = acs::ac_build_standings(snapshot, car, 0);
    benchmark::DoNotOptimize(standings);
  }
}
BENCHMARK(BM_AcStandingsRecord);

}  // namespace

BENCHMARK_MAIN();
