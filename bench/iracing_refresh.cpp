// The iRacing adapter's hot path on a synthetic page of 64 cars with a 60-driver session text:
// one updater refresh (new tick found, buffer copied, replay and camera variables stored), one
// get_telemetry call, and the standings reply. Goals: a refresh well under 1% of its 16 ms period
// (160 us), the session text parsed only when its counter changes, and the standings reply of a
// full grid within 2x of the adapter building its records ("x_bare", measured in the same run).
#include "ratio.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <set>
#include <thread>

#include "adapters/iracing/iracing_adapter.hpp"
#include "adapters/iracing/sim_state.hpp"
#include "dashvane/iracing/client.hpp"
#include "page_fixture.hpp"
#include "platform/shm_testing.hpp"
#include "sim_bridge/json.hpp"

namespace {

using namespace std::chrono_literals;
using dashvane::iracing::IRacingClient;
using dashvane::iracing::testing::PageFixture;

std::string session_text(int drivers) {
  std::string yaml =
      "---\nWeekendInfo:\n TrackName: spa\n TrackID: 163\n TrackLength: 6.93 km\n TrackDisplayName: Circuit de "
      "Spa-Francorchamps\n TrackConfigName: Grand Prix Pits\n TrackCity: Stavelot\n TrackCountry: Belgium\n "
      "SubSessionID: 51234567\n WeekendOptions:\n  IncidentLimit: 17\nSessionInfo:\n Sessions:\n - SessionNum: "
      "0\n   SessionName: PRACTICE\n - SessionNum: 1\n   SessionName: RACE\nCameraInfo:\n Groups:\n";
  for (int g = 1; g <= 20; ++g) {
    yaml += fmt::format(
        " - GroupNum: {}\n   GroupName: Group {}\n   Cameras:\n   - CameraNum: 1\n     CameraName: Cam{}\n", g, g, g);
  }
  yaml += "DriverInfo:\n DriverCarIdx: 1\n DriverCarRedLine: 9250.000\n DriverCarFuelMaxLtr: 120.000\n Drivers:\n";
  for (int i = 0; i < drivers; ++i) {
    yaml += fmt::format(
        " - CarIdx: {0}\n   UserName: Driver Number {0}\n   AbbrevName: D{0}\n   TeamName: Team {0}\n   CarNumber: "
        "\"{0}\"\n   CarPath: porsche992rgt3\n   CarScreenName: Porsche 911 GT3 R (992)\n   CarScreenNameShort: "
        "911 GT3 R\n   CarClassID: 4029\n   CarClassShortName: GT3 Class\n   CarClassColor: 0xffda59\n   IRating: "
        "{1}\n   LicString: A 3.{0}\n   LicColor: 0x0153db\n   IsSpectator: 0\n   ClubName: Benelux\n",
        i, 1500 + i * 10);
  }
  return yaml + "...\n";
}

struct Setup {
  platform::shm::ScopedFolder folder;
  PageFixture page{dashvane::iracing::testing::adapter_vars(64), 3, 512 * 1024};

  explicit Setup(int drivers = 60) {
    page.set_session_yaml(session_text(drivers));
    page.set("Speed", 55.0);
    page.set("CarLeftRight", 2);
    page.set("PlayerCarIdx", 1);
    for (int i = 0; i < 64; ++i) page.set("CarIdxLapDistPct", i / 64.0, i);
    page.publish();
  }
};

IRacingClient connect() {
  auto client = IRacingClient::connect(dashvane::OpenLimit{{}, std::chrono::steady_clock::now() + 2s});
  if (!client) throw std::runtime_error(client.error().message);
  client->poll();
  return std::move(*client);
}

// The simulator's side alone (staged buffer written, tick bumped, event signalled), to set
// against the refresh below, which includes it.
void BM_FixturePublish(benchmark::State& state) {
  Setup setup;
  for (auto _ : state) setup.page.publish();
}
BENCHMARK(BM_FixturePublish);

// One refresh of the state updater: the next tick found and copied, the replay and camera
// variables stored under the state's write lock. The session text does not change, so every
// snapshot shares the one parsed document.
void BM_UpdaterRefresh(benchmark::State& state) {
  Setup setup;
  IRacingClient client = connect();
  shell::RwLock<sim_bridge::iracing::IRacingSimState> shared;
  std::set<const void*> documents;
  for (auto _ : state) {
    setup.page.publish();
    auto next = client.poll();
    if (!next.snapshot) {
      state.SkipWithError("no snapshot");
      break;
    }
    documents.insert(next.snapshot->session_info.get());
    sim_bridge::iracing::apply_snapshot(*shared.write(), std::move(next.snapshot));
  }
  state.counters["yaml_parses"] = static_cast<double>(documents.size());
  state.counters["buffer_bytes"] = setup.page.buf_len();
}
BENCHMARK(BM_UpdaterRefresh);

// The same refresh when every tick also brings a new session text: the cost that parsing
// only on a change of sessionInfoUpdate avoids.
void BM_UpdaterRefreshWithNewSessionText(benchmark::State& state) {
  Setup setup;
  IRacingClient client = connect();
  shell::RwLock<sim_bridge::iracing::IRacingSimState> shared;
  std::string text = session_text(60);
  state.counters["session_bytes"] = static_cast<double>(text.size());
  for (auto _ : state) {
    setup.page.set_session_yaml(text);
    setup.page.publish();
    auto next = client.poll();
    if (!next.snapshot) {
      state.SkipWithError("no snapshot");
      break;
    }
    sim_bridge::iracing::apply_snapshot(*shared.write(), std::move(next.snapshot));
  }
}
BENCHMARK(BM_UpdaterRefreshWithNewSessionText)->Unit(benchmark::kMicrosecond);

// An adapter connected to the setup's page, once its first snapshot is there; none (and the
// benchmark skipped) when it does not connect.
std::unique_ptr<sim_bridge::iracing::IRacingAdapter> connected_adapter(Setup& setup, benchmark::State& state) {
  sim_bridge::iracing::IRacingAdapterOptions options;
  options.client.retry_interval = 5ms;
  // No game process stands behind the page while the getters are timed: the quit watch is kept
  // out of the way.
  options.quit_check = std::chrono::hours(1);
  auto adapter = std::make_unique<sim_bridge::iracing::IRacingAdapter>(options);
  if (!adapter->connect()) {
    state.SkipWithError("connect failed");
    return nullptr;
  }
  for (int i = 0; i < 400 && !adapter->state().snapshot; ++i) {
    setup.page.publish();
    std::this_thread::sleep_for(5ms);
  }
  return adapter;
}

// One get_telemetry call on a connected adapter (nearby cars built from 64 cars).
void BM_GetTelemetry(benchmark::State& state) {
  Setup setup;
  auto adapter = connected_adapter(setup, state);
  if (!adapter) return;
  std::size_t nearby = 0;
  for (auto _ : state) {
    auto telemetry = adapter->get_telemetry();
    nearby = telemetry ? telemetry->nearby_cars.size() : 0;
    benchmark::DoNotOptimize(telemetry);
  }
  state.counters["nearby_cars"] = static_cast<double>(nearby);
}
BENCHMARK(BM_GetTelemetry);

// The "get_standings" reply of a full grid (64 cars in the page, 64 drivers in the session text)
// beside its bare limit, the adapter building the records from its snapshot.
void BM_StandingsReply(benchmark::State& state) {
  Setup setup(64);
  auto adapter = connected_adapter(setup, state);
  if (!adapter) return;
  const auto standings = adapter->get_standings();
  if (!standings || standings->standings.empty()) {
    state.SkipWithError("no standings");
    return;
  }
  bench::BareRatio ratio(state);
  for (auto _ : state)
    ratio.iteration([&] { benchmark::DoNotOptimize(adapter->get_standings()); },
                    [&] { benchmark::DoNotOptimize(shell::to_text(sim_bridge::to_json(*standings))); });
  state.counters["cars"] = static_cast<double>(standings->standings.size());
}
BENCHMARK(BM_StandingsReply)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
