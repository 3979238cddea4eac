// The device road on a real kernel (tests/vm): one 1 kHz device read through hidraw and written
// to the uinput joystick, by the program and by the bare reader (bare_device_reader.c: the same
// hidraw reads and the same uinput events, nothing else), in turn in every round.
//
// Goals, against the bare reader measured in the same run:
//   - "cpu_x_bare": the program's CPU (every thread) at most 1.5 times the bare reader's, with no
//     client holding the data channel ("program_cpu_pct"), and "channel_cpu_x_bare" likewise
//     with a client that holds it and reads every message ("channel_cpu_pct");
//   - "lag_ms": from the report's arrival at the kernel to the joystick's event, median, at most
//     one pass plus one 1 ms frame: under 10 ms ("bare_lag_ms" is the bare reader's).
// Outside the virtual machine the program runs itself inside it (tests/vm/vm.sh). Rounds and
// phase length: VM_BENCH_ROUNDS (5), VM_BENCH_SECONDS (3).
#include "descriptors.hpp"
#include "evdev.hpp"
#include "program.hpp"
#include "uhid_device.hpp"

#include "built_path.hpp"

#include <benchmark/benchmark.h>

#include <linux/input-event-codes.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vm {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSteps = 2048;  // a two-second ramp of the throttle, each step a new value
constexpr std::uint16_t kStepRaw = 32;

std::int64_t monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

int vjoy_value(std::uint16_t raw) { return static_cast<int>(static_cast<float>(raw) / 65535.0f * 32767.0f) + 1; }

// The pedals at 1 kHz, the throttle one ramp step further in every report; when each step was
// last sent.
class Ramp {
 public:
  explicit Ramp(const UhidDevice& device) : device_(device) {
    for (std::size_t k = 0; k < kSteps; ++k) step_of_[static_cast<std::size_t>(vjoy_value(k * kStepRaw))] = k + 1;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  // The lag of a joystick event with value `value` seen at `seen_ns`, or -1 for no step's value.
  std::int64_t lag_ns(int value, std::int64_t seen_ns) const {
    if (value < 0 || static_cast<std::size_t>(value) >= step_of_.size() || step_of_[value] == 0) return -1;
    const std::int64_t sent = sent_ns_[step_of_[value] - 1].load(std::memory_order_acquire);
    return sent > 0 && seen_ns >= sent ? seen_ns - sent : -1;
  }

 private:
  void run(std::stop_token stop) {
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (std::size_t period = 0; !stop.stop_requested(); ++period) {
      next.tv_nsec += 1'000'000;
      if (next.tv_nsec >= 1'000'000'000L) {
        next.tv_nsec -= 1'000'000'000L;
        ++next.tv_sec;
      }
      while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {}
      const std::size_t k = period % kSteps;
      device_.serve_requests();
      sent_ns_[k].store(monotonic_ns(), std::memory_order_release);
      device_.send(devices::pedals_report(static_cast<std::uint16_t>(k * kStepRaw), 1000, 2000));
    }
  }

  const UhidDevice& device_;
  std::array<std::size_t, 32769> step_of_{};  // vJoy value -> step + 1
  std::array<std::atomic<std::int64_t>, kSteps> sent_ns_{};
  std::jthread thread_;
};

// CPU time of every thread of a process so far, from the scheduler's own accounting.
std::int64_t cpu_ns(pid_t pid) {
  std::int64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::ifstream in(it->path() / "schedstat");
    std::int64_t run = 0;
    if (in >> run) total += run;
  }
  return total;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Phase {
  double cpu_pct = 0;
  double lag_ms = 0;
};

// Measures `pid` and the joystick `name` for `seconds` after a second to settle.
Phase measure(const Ramp& ramp, pid_t pid, const std::string& name, int seconds) {
  auto joystick = EvdevReader::open(name);
  if (!joystick) throw std::runtime_error("no joystick " + name);
  joystick->use_monotonic_clock();
  joystick->read_until([](const auto&) { return false; }, std::chrono::seconds(1));
  const std::int64_t cpu_start = cpu_ns(pid);
  const std::int64_t start = monotonic_ns();
  const auto frames = joystick->read_until([](const auto&) { return false; }, std::chrono::seconds(seconds));
  const std::int64_t elapsed = monotonic_ns() - start;
  const std::int64_t cpu = cpu_ns(pid) - cpu_start;
  std::vector<double> lags;
  for (const auto& frame : frames)
    for (const auto& e : frame) {
      if (e.type != EV_ABS || e.code != ABS_X) continue;
      const std::int64_t seen = e.input_event_sec * 1'000'000'000LL + e.input_event_usec * 1000LL;
      if (const auto lag = ramp.lag_ns(e.value, seen); lag >= 0) lags.push_back(static_cast<double>(lag) / 1e6);
    }
  return {100.0 * static_cast<double>(cpu) / static_cast<double>(elapsed), median(lags)};
}

int env_int(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

void BM_DeviceRoad(benchmark::State& state) {
  const int rounds = env_int("VM_BENCH_ROUNDS", 5);
  const int seconds = env_int("VM_BENCH_SECONDS", 3);
  auto created = UhidDevice::create(devices::pedals("bench-pedals"));
  if (!created) {
    state.SkipWithError(created.error().c_str());
    return;
  }
  const std::string hidraw = created->wait_for_hidraw(kPatience);
  Ramp ramp(*created);
  // The program as users start it: its default log level.
  Program program("bench_device_road", {.hidhide_installed = false, .env = {{"VANTOREL_LOG", ""}}});
  Page page(program);
  const json settings =
      vjoy_settings({axis_mapping("throttle", 0, true, "axis1"), axis_mapping("brake", 2, true, "axis2"),
                     axis_mapping("clutch", 4, true, "axis3")},
                    json::array());
  std::vector<double> bare_cpu, bare_lag, cpu, lag, channel_cpu, channel_lag;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      {
        Child bare(ChildOptions{.argv = {vantorel::testing::built_path(BARE_DEVICE_READER), hidraw}});
        const Phase p = measure(ramp, bare.pid(), "Bare Reader", seconds);
        bare_cpu.push_back(p.cpu_pct);
        bare_lag.push_back(p.lag_ms);
      }
      for (const bool channel : {false, true}) {
        page.connect_device(hidraw, settings, false, channel);
        const Phase p = measure(ramp, program.pid(), "vJoy Device 1", seconds);
        (channel ? channel_cpu : cpu).push_back(p.cpu_pct);
        (channel ? channel_lag : lag).push_back(p.lag_ms);
        page.disconnect_device(hidraw);
      }
    }
  }
  const double bare = median(bare_cpu);
  state.counters["bare_cpu_pct"] = bare;
  state.counters["program_cpu_pct"] = median(cpu);
  state.counters["channel_cpu_pct"] = median(channel_cpu);
  state.counters["cpu_x_bare"] = bare > 0 ? median(cpu) / bare : 0;
  state.counters["channel_cpu_x_bare"] = bare > 0 ? median(channel_cpu) / bare : 0;
  state.counters["bare_lag_ms"] = median(bare_lag);
  state.counters["lag_ms"] = median(lag);
  state.counters["channel_lag_ms"] = median(channel_lag);
}

BENCHMARK(BM_DeviceRoad)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vm

int main(int argc, char** argv) {
  // uhid and uinput are the virtual machine's: outside it, run this program there.
  if (::access("/dev/uhid", W_OK) != 0) {
    std::vector<std::string> args = {vantorel::testing::built_path(VM_SCRIPT), "--build",
                                     vantorel::testing::built_path(BUILD_FOLDER), "--",
                                     std::filesystem::read_symlink("/proc/self/exe").string()};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> exec_args;
    for (auto& a : args) exec_args.push_back(a.data());
    exec_args.push_back(nullptr);
    ::execv(exec_args[0], exec_args.data());
    std::perror("bench_device_road: tests/vm/vm.sh");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
