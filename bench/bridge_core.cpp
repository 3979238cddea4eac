// The page asks for telemetry, session, player and extras once a second and the standings every
// five; these are the bridge's own shares of such a call (the adapters' reading is measured by
// their own benchmarks).
#include "plugin/commands.hpp"
#include "plugin/setup.hpp"
#include "provider/auto_detect.hpp"
#include "support/test_adapter.hpp"

#include "sim_bridge/json.hpp"

#include "platform/process.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace sim_bridge;
using sim_bridge::testing::TestAdapter;

std::shared_ptr<TestAdapter> connected(SimulatorKind kind) {
  auto a = std::make_shared<TestAdapter>(kind);
  a->set_connected(true);
  return a;
}

Standings full_grid(int cars) {
  Standings s;
  for (int i = 0; i < cars; ++i) {
    DriverInfo d;
    d.id = std::to_string(i);
    d.name = "Driver Number " + std::to_string(i);
    d.car_idx = i;
    d.car.name = "GT3 Car";
    d.car.class_name = "GT3";
    d.license = DriverLicense{"A 3.50", "#0153db", 3.5f, 2500, 4, 17};
    s.drivers.push_back(d);
    StandingEntry e;
    e.driver_id = d.id;
    e.car_idx = i;
    e.position = i + 1;
    e.best_lap_time = 90.0 + i * 0.1;
    s.standings.push_back(e);
  }
  return s;
}

// "get_telemetry" end to end: provider and adapter read locks, the copy, the JSON text.
void BM_GetTelemetryCommand(benchmark::State& state) {
  auto iracing = connected(SimulatorKind::IRacing);
  iracing->telemetry.nearby_cars = {{1, 10.0f}, {2, -20.0f}};
  auto placeholder = [] { return std::make_shared<TestAdapter>(SimulatorKind::Unknown); };
  auto provider = plugin_setup({[&] { return iracing; }, placeholder, placeholder, placeholder});
  provider->write()->active = 0;
  const auto& get_telemetry = bridge_commands()[5];
  shell::Invocation inv;
  inv.command = "get_telemetry";
  for (auto _ : state) {
    auto reply = get_telemetry.body(inv, *provider);
    auto text = shell::to_text(*reply);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_GetTelemetryCommand);

void BM_ExtendedTelemetryJson(benchmark::State& state) {
  ExtendedTelemetry e;
  e.tires.front_left.compound = "Soft";
  for (auto _ : state) {
    auto text = shell::to_text(to_json(e));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ExtendedTelemetryJson);

void BM_StandingsJson(benchmark::State& state) {
  auto grid = full_grid(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto text = shell::to_text(to_json(grid));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StandingsJson)->Arg(20)->Arg(64);

// A busy desktop's process list, parsed and matched as every "get_available_sims" does.
void BM_DetectFromProcessList(benchmark::State& state) {
  std::vector<platform::process::ProcessEntry> processes;
  for (int i = 0; i < 400; ++i) processes.push_back({i + 1, "process-" + std::to_string(i) + ".exe", 1000});
  processes.push_back({999, "Le Mans Ultimate.exe", 1});
  auto csv = platform::process::tasklist_csv(processes);
  auto never = [](std::string_view) { return false; };
  for (auto _ : state) {
    auto found = detect_sims(parse_process_list(csv), never);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_DetectFromProcessList);

// The tasklist stand-in on this machine's /proc.
void BM_TasklistFromProc(benchmark::State& state) {
  for (auto _ : state) {
    auto csv = platform::process::tasklist_csv(platform::process::list_processes("/proc"));
    benchmark::DoNotOptimize(csv);
  }
}
BENCHMARK(BM_TasklistFromProc);

}  // namespace

BENCHMARK_MAIN();
