// The page asks for telemetry, session, player, extras and the simulator list once a second and
// the standings every five; these are the bridge's own shares of such a call (the adapters'
// reading is measured by their own benchmarks). Goal: "get_available_sims" within 1.5x of
// reading the same /proc files with plain open and read ("x_bare", measured in the same run),
// also beside 1,200 processes of another user with command lines of 256 KiB (run as root; the
// benchmark is skipped otherwise), which it must not read.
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
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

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

// What the detection reads of each of this user's processes on this machine, with plain system
// calls: argv[0] from its cmdline, its comm where the command line is empty.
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
  const uid_t user = ::geteuid();
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    struct stat info {};
    if (::fstatat(::dirfd(proc), entry->d_name, &info, 0) != 0 || info.st_uid != user) continue;
    ssize_t n = read_file(entry->d_name, "cmdline");
    if (n == 0) n = read_file(entry->d_name, "comm");
    bytes += static_cast<std::size_t>(n);
  }
  ::closedir(proc);
  return bytes;
}

// The last argument of this program started as a holder (below).
constexpr std::string_view kHolderFlag = "--hold-long-command-line";

// Another user's processes, each with a command line of one long argv[0]: this program started
// again with arguments of 128 KiB, which it joins over their NULs as setproctitle does before it
// waits to be ended. Only root can start them; none otherwise.
class OtherUsersProcesses {
 public:
  OtherUsersProcesses(int count, std::size_t command_line_bytes) {
    if (::geteuid() != 0) return;
    const std::string piece(128 * 1024 - 1, 'x');
    std::vector<std::string> args(std::max<std::size_t>(1, command_line_bytes / (piece.size() + 1)), piece);
    args.emplace_back(kHolderFlag);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int ready[2];
    if (::pipe(ready) != 0) return;
    for (int i = 0; i < count; ++i) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::dup2(ready[1], 3);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
      }
      if (child > 0) children_.push_back(child);
    }
    ::close(ready[1]);
    char byte;
    for (std::size_t n = 0; n < children_.size() && ::read(ready[0], &byte, 1) == 1;) ++n;
    ::close(ready[0]);
  }
  ~OtherUsersProcesses() {
    for (pid_t child : children_) ::kill(child, SIGKILL);
    for (pid_t child : children_) ::waitpid(child, nullptr, 0);
  }
  OtherUsersProcesses(const OtherUsersProcesses&) = delete;
  OtherUsersProcesses& operator=(const OtherUsersProcesses&) = delete;
  bool started() const { return !children_.empty(); }

  // The holder's side: becomes user nobody (and so another user), joins its arguments into one
  // argv[0], says it is ready on descriptor 3 and waits.
  [[noreturn]] static void hold(int argc, char** argv) {
    std::vector<std::size_t> lengths;
    for (int i = 0; i < argc; ++i) lengths.push_back(std::strlen(argv[i]));
    const gid_t nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(1);
    // A changed user makes a process undumpable, whose /proc folder the kernel gives to root.
    ::prctl(PR_SET_DUMPABLE, 1);
    for (int i = 0; i + 1 < argc; ++i) argv[i][lengths[static_cast<std::size_t>(i)]] = 'x';
    const char byte = 1;
    if (::write(3, &byte, 1) != 1) ::_exit(1);
    ::close(3);
    for (;;) ::pause();
  }

 private:
  std::vector<pid_t> children_;
};

// "get_available_sims" end to end on this machine's /proc (four adapters, nothing running):
// statuses, process list, detection and the JSON text. Arguments: how many processes of another
// user run beside it, and their command lines' length in KiB.
void BM_GetAvailableSims(benchmark::State& state) {
  OtherUsersProcesses others(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)) * 1024);
  if (state.range(0) > 0 && !others.started()) {
    state.SkipWithError("only root can start processes of another user");
    return;
  }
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
BENCHMARK(BM_GetAvailableSims)
    ->Args({0, 0})
    ->Args({1200, 256})
    ->ArgNames({"other_users", "kib"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[argc - 1] == kHolderFlag) OtherUsersProcesses::hold(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
