// One full polling pass on a 64-byte report: the read, the analysis with the 16-bit axis, the
// output step (four axes, eight vJoy buttons) and the PollData message through the channel.
// Goals: the pass with its message at most 2% of a 1 ms USB frame ("usb_frame_share"), and at
// most one heap allocation a pass, the backend's copy of the message ("allocs_per_pass").
//
// BM_LiveDataBytes: the live data a second that the polling task sends, run at its own pace for
// two seconds after the first one, with a 1 kHz device at rest (the same report, as pedals and wheels send it) and
// moving (a new report every pass). "sent_bytes_per_s" is measured at the channel;
// "every_pass_bytes_per_s" is what a message with its analysis on every pass that read a report
// costs, from the same run's pass rate (how the task sent before); "x_every_pass" their ratio.
// Goal: at rest at most a keep-alive a second (under 1 kB/s); moving at most a fifth of the
// every-pass figure.
#include "hid/polling_task.hpp"
#include "vjoy_controller/tests/vjoy_test_support.hpp"

#include <hidapi_fake.hpp>
#include "platform/input.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Counting replacements of the global allocation functions. GCC 12 takes the malloc/free pair
// inside them for a mismatch once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace vantorel {
namespace {

constexpr const char* kPath = "/dev/hidraw-bench";

// A backend keeps its own copy of each message to carry it to the page's thread; the sink does
// the same, so the pass's figures include that one allocation.
class CopyingSink : public shell::MessageSink {
 public:
  bool deliver(const std::string&, std::uint32_t, std::string_view message) override {
    std::string copy(message);
    benchmark::DoNotOptimize(copy);
    bytes.fetch_add(message.size(), std::memory_order_relaxed);
    messages.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> messages{0};
};

class NoKeyboard : public platform::input::Keyboard {
 public:
  void send(std::uint8_t, bool) override {}
};

std::vector<std::uint8_t> report(std::uint8_t phase) {
  std::vector<std::uint8_t> r(64, 0);
  for (std::size_t i = 1; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i * 3 + phase);
  r[11] = phase;  // the 16-bit axis
  r[12] = static_cast<std::uint8_t>(0x40 + phase);
  r[20] = phase & 1 ? 0xAA : 0x55;  // buttons
  return r;
}

VJoySettings bench_settings() {
  VJoySettings s;
  for (int i = 0; i < 4; ++i) {
    AxisMapping a;
    a.id = fmt::format("axis-1765843200000-{}", i);  // the page's ids: "axis-", the time in ms, "-", n
    a.input_byte = static_cast<std::uint64_t>(i == 0 ? 11 : 2 + i);
    a.input_16bit = i == 0;
    a.output_axis = static_cast<VJoyAxis>(i);
    a.deadzone = 5;
    a.curve = ResponseCurve::SCurve;
    a.smoothing = 0.5f;
    s.axes.push_back(a);
  }
  for (std::uint8_t b = 0; b < 8; ++b) {
    ButtonMapping m;
    m.id = fmt::format("b{}", b);
    m.input_byte = 20;
    m.input_bit = b;
    m.output_id = static_cast<std::uint8_t>(b + 1);
    s.buttons.push_back(m);
  }
  return s;
}

struct Rig {
  SharedHid hid;
  SharedVJoy vjoy;
  std::shared_ptr<CopyingSink> sink = std::make_shared<CopyingSink>();
  std::optional<PollingTask> task;
  testing::MemoryVJoy memory;

  // A device whose reports change every pass (a cycle of four), or one at rest at 1 kHz.
  explicit Rig(bool moving = true) {
    hidapi_fake::reset();
    hidapi_fake::plug({.path = kPath, .vendor_id = 0x1EAF, .product = L"Bench Wheel", .usage_page = 1, .usage = 4});
    if (moving) hidapi_fake::repeat(kPath, {report(0), report(1), report(2), report(3)});
    auto manager = HidManager::create();
    if (!manager) std::abort();
    hid = std::make_shared<shell::Mutex<HidManager>>(std::move(*manager));
    if (!hid->lock()->open(kPath)) std::abort();
    if (!moving) hidapi_fake::every(kPath, report(0), std::chrono::milliseconds(1));
    vjoy = std::make_shared<shell::Mutex<VJoyController>>(&testing::built_library, std::make_shared<NoKeyboard>());
    {
      auto v = vjoy->lock();
      v->update_settings(bench_settings());
      if (!v->connect()) std::abort();
    }
    PollingHost host{.window_exists = [] { return true; }, .emit = [](std::string_view, const shell::json&) {}};
    task.emplace(std::move(host), hid, vjoy, shell::Channel(sink, "main", 1));
  }
};

// A pass's message as the rig's first report gives it.
PollData sample_message(Rig& rig) {
  PollData data;
  const auto bytes = report(0);
  data.raw.assign(bytes.begin(), bytes.end());
  data.analysis = rig.hid->lock()->analyse(data.report());
  rig.vjoy->lock()->output_step(data.report(), data.analysis.normalized_value, data.output);
  data.output_value = data.output.output_value;
  data.virtual_controller_active = true;
  return data;
}

void BM_PollingPass(benchmark::State& state) {
  Rig rig;
  for (int i = 0; i < 100; ++i) rig.task->pass();  // warm-up: ranges learnt, vectors and buffer sized

  const auto before = g_allocations.load();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(rig.task->pass());
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const auto pass_allocations = g_allocations.load() - before;

  const auto passes = static_cast<double>(state.iterations());
  state.counters["allocs_per_pass"] = benchmark::Counter(static_cast<double>(pass_allocations) / passes);
  // A full-speed USB device sends a report every 1 ms frame.
  state.counters["usb_frame_share"] = benchmark::Counter(elapsed.count() / passes / 1e-3);
}
BENCHMARK(BM_PollingPass)->Unit(benchmark::kMicrosecond);

// The message alone: written into a reused buffer and handed to the channel.
void BM_PollDataMessage(benchmark::State& state) {
  Rig rig;
  const auto data = sample_message(rig);
  shell::Channel channel(rig.sink, "main", 1);
  std::string text;
  for (auto _ : state) {
    write_poll_message(data, text);
    benchmark::DoNotOptimize(channel.send_text(text));
  }
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(text.size()));
}
BENCHMARK(BM_PollDataMessage)->Unit(benchmark::kMicrosecond);

void BM_LiveDataBytes(benchmark::State& state) {
  const bool moving = state.range(0) != 0;
  Rig rig(moving);
  std::string full;
  write_poll_message(sample_message(rig), full);  // a message with its analysis
  for (auto _ : state) {
    std::jthread polling([&](std::stop_token stop) { rig.task->run(stop); });
    // The first second is the connection's: its first message carries the whole analysis.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto passes = rig.task->pass_count();
    const auto bytes = rig.sink->bytes.load();
    const auto messages = rig.sink->messages.load();
    const auto begun = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - begun;
    const double passes_per_s = static_cast<double>(rig.task->pass_count() - passes) / seconds.count();
    const double sent = static_cast<double>(rig.sink->bytes.load() - bytes) / seconds.count();
    const double every_pass = passes_per_s * static_cast<double>(full.size());
    polling.request_stop();
    polling.join();
    state.counters["data_passes_per_s"] = passes_per_s;
    state.counters["messages_per_s"] = static_cast<double>(rig.sink->messages.load() - messages) / seconds.count();
    state.counters["sent_bytes_per_s"] = sent;
    state.counters["every_pass_bytes_per_s"] = every_pass;
    state.counters["x_every_pass"] = every_pass > 0 ? sent / every_pass : 0;
  }
}
BENCHMARK(BM_LiveDataBytes)->ArgName("moving")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vantorel

BENCHMARK_MAIN();
