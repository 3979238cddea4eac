// The page asks for telemetry, session, player, extras and the simulator list once a second and
// the standings every five; these are the bridge's own shares of such a call (the adapters'
// reading is measured by their own benchmarks). Goal: "get_available_sims" within 1.5x of
// reading the same /proc files with plain open and read ("x_bare", measured in the same run).
#include "ratio.hpp"

#include "plugin/commands.hpp"
#include "plugin/setup.hpp"
#include "provider/auto_detect.hpp"
#include "support/test_adapter.hpp"

#include "sim_bridge/json.hpp"

#include "platform/process.hpp"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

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

// What the detection reads of each process on this machine, with plain system calls: argv[0] from
// its cmdline, its comm where the command line is empty.
std::size_t bare_proc_scan() {
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  char buf[4096];
  char path[sizeof(dirent::d_name) + 16];
  auto read_file = [&](const char* pid, const char* file) -> ssize_t {
    std::snprintf(path, sizeof path, "%s/%s", pid, file);
    const int fd = ::openat(::dirfd(proc), path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n > 0 ? n : 0;
  };
  std::size_t bytes = 0;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    ssize_t n = read_file(entry->d_name, "cmdline");
    if (n == 0) n = read_file(entry->d_name, "comm");
    bytes += static_cast<std::size_t>(n);
  }
  ::closedir(proc);
  return bytes;
}

// "get_available_sims" end to end on this machine's /proc (four adapters, nothing running):
// statuses, process list, detection and the JSON text.
void BM_GetAvailableSims(benchmark::State& state) {
  std::vector<std::shared_ptr<TestAdapter>> adapters;
  for (auto kind :
       {SimulatorKind::IRacing, SimulatorKind::AssettoCorsa, SimulatorKind::RFactor2, SimulatorKind::LeMansUltimate})
    adapters.push_back(std::make_shared<TestAdapter>(kind));
  auto provider = plugin_setup({[&] { return adapters[0]; }, [&] { return adapters[1]; }, [&] { return adapters[2]; },
                                [&] { return adapters[3]; }});
  const auto& get_available_sims = bridge_commands()[0];
  shell::Invocation inv;
  inv.command = "get_available_sims";
  bench::BareRatio ratio(state);
  for (auto _ : state)
    ratio.iteration([] { benchmark::DoNotOptimize(bare_proc_scan()); },
                    [&] { benchmark::DoNotOptimize(shell::to_text(*get_available_sims.body(inv, *provider))); });
}
BENCHMARK(BM_GetAvailableSims)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
