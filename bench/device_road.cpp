// The device road on a real kernel (tests/vm): one device read through hidraw and written to the
// uinput joystick, by the program and by the bare reader (bare_device_reader.c: the same hidraw
// reads and the same uinput events, nothing else), in turn in every round.
//
// Goals, against the bare reader measured in the same run:
//   - "cpu_x_bare": at 1 kHz the program's CPU (every thread) at most 1.5 times the bare reader's,
//     with no client holding the data channel ("program_cpu_pct"), and "channel_cpu_x_bare"
//     likewise with a client that holds it and reads every message ("channel_cpu_pct");
//   - "lag_ms" (1 kHz) and "lag_8k_ms" (8 kHz, the channel held): from the report's arrival at the
//     kernel to the joystick's event, median, at most the bare reader's ("bare_lag_ms",
//     "bare_lag_8k_ms") plus 0.5 ms;
//   - "presses_x_bare": of one-millisecond presses at 8 kHz ("presses_sent" of them), the share
//     that reaches the program's joystick over the bare reader's, at least 0.98 ("presses",
//     "bare_presses").
// The device keeps its rate by absolute time, as a real one does (tests/vm/uhid_device.hpp,
// await_tick): "send_8k_hz" and "press_rate_hz" are the rates the machine held while the 8 kHz
// lag was measured and while the presses were sent, at least 7,500 a second for the figures to
// speak of 8 kHz.
// Outside the virtual machine the program runs itself inside it (tests/vm/vm.sh). Rounds, phase
// length and presses: VM_BENCH_ROUNDS (5), VM_BENCH_SECONDS (3), VM_BENCH_PRESSES (2400).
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

constexpr std::size_t kSteps = 2048;  // a ramp of the throttle, each step a new value
constexpr std::uint16_t kStepRaw = 32;
constexpr unsigned kPressReports = 8;  // a press: 1 ms at 8 kHz, then as long released

// Pedals with a button, as the bare reader reads them: throttle, brake and clutch (16 bits each),
// then eight buttons: [x lo, x hi, y lo, y hi, z lo, z hi, buttons].
DeviceSpec bench_pedals() {
  auto spec = devices::pedals("bench-pedals");
  spec.descriptor.pop_back();  // End Collection
  const Bytes buttons = {0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25,
                         0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0};
  spec.descriptor.insert(spec.descriptor.end(), buttons.begin(), buttons.end());
  return spec;
}

Bytes bench_report(std::uint16_t throttle, bool button) {
  auto report = devices::pedals_report(throttle, 1000, 2000);
  report.push_back(button ? 1 : 0);
  return report;
}

std::int64_t monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

int vjoy_value(std::uint16_t raw) { return static_cast<int>(static_cast<float>(raw) / 65535.0f * 32767.0f) + 1; }

// The pedals at `rate_hz`, the throttle one ramp step further in every report, until dropped; when
// each step was last sent.
class Ramp {
 public:
  Ramp(const UhidDevice& device, unsigned rate_hz) : device_(device), period_ns_(1'000'000'000L / rate_hz) {
    started_ns_ = monotonic_ns();
    for (std::size_t k = 0; k < kSteps; ++k) step_of_[static_cast<std::size_t>(vjoy_value(k * kStepRaw))] = k + 1;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  // The lag of a joystick event with value `value` seen at `seen_ns`, or -1 for no step's value.
  std::int64_t lag_ns(int value, std::int64_t seen_ns) const {
    if (value < 0 || static_cast<std::size_t>(value) >= step_of_.size() || step_of_[value] == 0) return -1;
    const std::int64_t sent = sent_ns_[step_of_[value] - 1].load(std::memory_order_acquire);
    return sent > 0 && seen_ns >= sent ? seen_ns - sent : -1;
  }
  // Reports a second since the ramp began.
  double rate_hz() const {
    const auto elapsed = monotonic_ns() - started_ns_;
    return elapsed > 0 ? static_cast<double>(periods_.load()) * 1e9 / static_cast<double>(elapsed) : 0;
  }

 private:
  void run(std::stop_token stop) {
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (std::size_t period = 0; !stop.stop_requested(); ++period) {
      await_tick(next, period_ns_);
      const std::size_t k = period % kSteps;
      device_.serve_requests();
      sent_ns_[k].store(monotonic_ns(), std::memory_order_release);
      device_.send(bench_report(static_cast<std::uint16_t>(k * kStepRaw), false));
      periods_.fetch_add(1, std::memory_order_relaxed);
    }
  }

  const UhidDevice& device_;
  const long period_ns_;
  std::array<std::size_t, 32769> step_of_{};  // vJoy value -> step + 1
  std::array<std::atomic<std::int64_t>, kSteps> sent_ns_{};
  std::int64_t started_ns_ = 0;
  std::atomic<std::uint64_t> periods_{0};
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
  double rate_hz = 0;  // the rate the device held
};

// Measures `pid` and the joystick `name` for `seconds` of a ramp at `rate_hz`, after a second to
// settle.
Phase measure(const UhidDevice& device, unsigned rate_hz, pid_t pid, const std::string& name, int seconds) {
  auto joystick = EvdevReader::open(name);
  if (!joystick) throw std::runtime_error("no joystick " + name);
  joystick->use_monotonic_clock();
  Ramp ramp(device, rate_hz);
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
  return {100.0 * static_cast<double>(cpu) / static_cast<double>(elapsed), median(lags), ramp.rate_hz()};
}

struct Presses {
  int seen = 0;
  double rate_hz = 0;  // the rate the machine sent them at
};

// `count` presses of 1 ms at 8 kHz, each followed by as long released; the presses that the
// joystick `name` shows. Counted until every press is sent and a while after: an emulated machine
// that cannot keep the pace sends later, not less, and a fixed window would count presses that
// were never sent as lost.
Presses presses_seen(const UhidDevice& device, const std::string& name, unsigned count) {
  auto joystick = EvdevReader::open(name);
  if (!joystick) throw std::runtime_error("no joystick " + name);
  std::vector<Bytes> reports;
  for (unsigned p = 0; p < count; ++p)
    for (unsigned k = 0; k < 2 * kPressReports; ++k) reports.push_back(bench_report(0, k < kPressReports));
  send_paced(device, {bench_report(0, false)}, 8000);
  joystick->drain();
  std::atomic<double> rate_hz{0};
  std::jthread sender([&] { rate_hz.store(send_paced(device, reports, 8000), std::memory_order_release); });
  auto frames = joystick->read_until([&](const auto&) { return rate_hz.load(std::memory_order_acquire) > 0; },
                                     std::chrono::minutes(2));
  sender.join();
  for (auto& frame : joystick->read_until([](const auto&) { return false; }, std::chrono::milliseconds(500)))
    frames.push_back(std::move(frame));
  Presses presses;
  presses.rate_hz = rate_hz.load();
  for (const auto& frame : frames)
    for (const auto& e : frame) presses.seen += e.type == EV_KEY && e.code == BTN_TRIGGER && e.value == 1 ? 1 : 0;
  return presses;
}

int env_int(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

void BM_DeviceRoad(benchmark::State& state) {
  const int rounds = env_int("VM_BENCH_ROUNDS", 5);
  const int seconds = env_int("VM_BENCH_SECONDS", 3);
  const auto press_count = static_cast<unsigned>(env_int("VM_BENCH_PRESSES", 2400));
  auto created = UhidDevice::create(bench_pedals());
  if (!created) {
    state.SkipWithError(created.error().c_str());
    return;
  }
  const UhidDevice& device = *created;
  const std::string hidraw = device.wait_for_hidraw(kPatience);
  // The program as users start it: its default log level.
  Program program("bench_device_road", {.hidhide_installed = false, .env = {{"VANTOREL_LOG", ""}}});
  Page page(program);
  const json settings =
      vjoy_settings({axis_mapping("throttle", 0, true, "axis1"), axis_mapping("brake", 2, true, "axis2"),
                     axis_mapping("clutch", 4, true, "axis3")},
                    {button_mapping("trigger", 6, 0, "vjoy-button", 1)});
  std::vector<double> bare_cpu, bare_lag, bare_lag_8k, bare_presses, cpu, lag, channel_cpu, channel_lag, lag_8k,
      presses, press_rate, rate_8k;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      {
        Child bare(ChildOptions{.argv = {vantorel::testing::built_path(BARE_DEVICE_READER), hidraw}});
        const Phase p = measure(device, 1000, bare.pid(), "Bare Reader", seconds);
        bare_cpu.push_back(p.cpu_pct);
        bare_lag.push_back(p.lag_ms);
        const Phase fast = measure(device, 8000, bare.pid(), "Bare Reader", seconds);
        bare_lag_8k.push_back(fast.lag_ms);
        rate_8k.push_back(fast.rate_hz);
        const Presses seen = presses_seen(device, "Bare Reader", press_count);
        bare_presses.push_back(seen.seen);
        press_rate.push_back(seen.rate_hz);
      }
      for (const bool channel : {false, true}) {
        page.connect_device(hidraw, settings, false, channel);
        const Phase p = measure(device, 1000, program.pid(), "vJoy Device 1", seconds);
        (channel ? channel_cpu : cpu).push_back(p.cpu_pct);
        (channel ? channel_lag : lag).push_back(p.lag_ms);
        if (channel) {
          const Phase fast = measure(device, 8000, program.pid(), "vJoy Device 1", seconds);
          lag_8k.push_back(fast.lag_ms);
          rate_8k.push_back(fast.rate_hz);
          const Presses seen = presses_seen(device, "vJoy Device 1", press_count);
          presses.push_back(seen.seen);
          press_rate.push_back(seen.rate_hz);
        }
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
  state.counters["bare_lag_8k_ms"] = median(bare_lag_8k);
  state.counters["lag_8k_ms"] = median(lag_8k);
  state.counters["send_8k_hz"] = median(rate_8k);
  state.counters["send_8k_min_hz"] = rate_8k.empty() ? 0 : *std::min_element(rate_8k.begin(), rate_8k.end());
  state.counters["presses_sent"] = press_count;
  state.counters["press_rate_hz"] = median(press_rate);
  state.counters["press_rate_min_hz"] =
      press_rate.empty() ? 0 : *std::min_element(press_rate.begin(), press_rate.end());
  state.counters["bare_presses"] = median(bare_presses);
  state.counters["presses"] = median(presses);
  state.counters["presses_x_bare"] = median(bare_presses) > 0 ? median(presses) / median(bare_presses) : 0;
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
