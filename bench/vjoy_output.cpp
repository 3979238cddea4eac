// The output step of one polling pass: 8 axis mappings through their transfer chains (with
// smoothing) and 32 vJoy button mappings, written through the built libvJoyInterface.so into
// its memory backend. Goal: well under 5 us per pass, each vJoy axis written exactly once per
// pass and nothing allocated per pass.
#include "vjoy_controller/vjoy_controller.hpp"
#include "vjoy_controller/vjoy_library.hpp"

#include "platform/input.hpp"
#include "platform/vjoy.hpp"

#include "built_path.hpp"
#include "temp_folder.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

namespace {

// Counts calls to the replaced operator new from anywhere in the process, not just from the output
// step, so only a difference between two readings means something. Relaxed order is enough, as no
// other data is published through it.
std::atomic<std::uint64_t> allocations{0};

}  // namespace

// Replaces the global allocator for the whole program. A request for 0 bytes becomes 1, because
// malloc(0) may return null and operator new must not.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both forms must release with free, since the memory came from malloc above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;

// Opened and resolved on the first call, then shared by every later one; the table is never
// deleted, so its pointers stay usable until the process ends.
const vantorel::VJoyApi* bench_library() {
  static const vantorel::VJoyApi* const api = [] {
    auto library = platform::vjoy::Library::open(vantorel::testing::built_path(VJOY_LIBRARY_FILE));
    if (!library) std::abort();
    return new vantorel::VJoyApi(vantorel::vjoy_resolve_api(std::move(*library)));
  }();
  return api;
}

// Axis i reads from byte 2*i, so the axes start at bytes 0 to 14 and the buttons use bytes 16 to
// 19. Button 13, for example, reads byte 17, bit 5, and drives output 14, as outputs count from 1.
vantorel::VJoySettings eight_axes_and_32_buttons() {
  vantorel::VJoySettings s;
  for (int i = 0; i < 8; ++i) {
    vantorel::AxisMapping m;
    m.id = "axis-mapping-" + std::to_string(i);
    m.label = "Axis " + std::to_string(i);
    m.input_byte = static_cast<std::uint64_t>(2 * i);
    m.input_16bit = i % 2 == 0;
    m.output_axis = static_cast<vantorel::VJoyAxis>(i);
    m.deadzone = 5;
    m.max_travel = 95;
    m.curve = static_cast<vantorel::ResponseCurve>(i % 4);
    m.invert = i % 3 == 0;
    m.smoothing = 0.5f;
    if (i % 2) m.lock_limit = 90;
    s.axes.push_back(m);
  }
  for (int b = 0; b < 32; ++b) {
    vantorel::ButtonMapping m;
    m.id = "button-mapping-" + std::to_string(b);
    m.label = "Button " + std::to_string(b);
    m.input_byte = static_cast<std::uint8_t>(16 + b / 8);
    m.input_bit = static_cast<std::uint8_t>(b % 8);
    m.output_type = vantorel::ButtonOutputType::VjoyButton;
    m.output_id = static_cast<std::uint8_t>(b + 1);
    s.buttons.push_back(m);
  }
  return s;
}

// The library reads its backend and state file once per process: one folder for the whole run.
const fs::path& bench_dir() {
  // The folder member is built before the constructor body runs, so its path exists when the
  // variables are set.
  struct Dir {
    vantorel::testing::TempFolder folder{"vjoy-bench"};
    Dir() {
      ::setenv("VANTOREL_VJOY_BACKEND", "memory", 1);
      ::setenv("VANTOREL_VJOY_STATE", (folder / "vjoy.state").c_str(), 1);
    }
  };
  static const Dir dir;
  return dir.folder.path();
}

// bench_dir() comes first because it sets the environment the library reads only once. The
// baselines are taken after the warm-up pass, which keeps its writes and allocations out of the
// results.
void BM_OutputStep_8Axes32Buttons(benchmark::State& state) {
  auto mapping = platform::vjoy::StateMapping::open(bench_dir() / "vjoy.state");
  if (!mapping) std::abort();
  platform::vjoy::write_default_state(mapping->state());

  vantorel::VJoyController controller(&bench_library, std::make_shared<platform::input::MemoryKeyboard>());
  if (!controller.connect()) std::abort();
  controller.update_settings(eight_axes_and_32_buttons());

  std::array<std::uint8_t, 64> report{};
  vantorel::OutputResult out;
  controller.output_step(report, 0, out);  // first pass: smoothing entries are created
  const auto& device = mapping->state().devices[0];
  std::array<std::uint32_t, 8> writes_before{};
  for (int i = 0; i < 8; ++i) writes_before[i] = device.axis_writes[i];
  const auto allocations_before = allocations.load();

  std::uint64_t passes = 0;
  for (auto _ : state) {
    // Every byte moves by 7 (modulo 256) from one pass to the next, so no pass repeats the
    // previous input: byte 2 is 26, then 33.
    for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(passes * 7 + i * 13);
    controller.output_step(report, 50, out);
    benchmark::DoNotOptimize(out.output_value);
    ++passes;
  }

  // The average alone could hide one axis written twice and another not at all, so once_each
  // checks every axis separately.
  double per_axis_per_pass = 0;
  bool once_each = true;
  for (int i = 0; i < 8; ++i) {
    const auto writes = device.axis_writes[i] - writes_before[i];
    once_each = once_each && writes == passes;
    per_axis_per_pass += static_cast<double>(writes) / static_cast<double>(passes ? passes : 1) / 8.0;
  }
  state.counters["writes_per_axis_per_pass"] = per_axis_per_pass;
  state.counters["allocations_per_pass"] =
      static_cast<double>(allocations.load() - allocations_before) / static_cast<double>(passes ? passes : 1);
  if (!once_each) state.SkipWithError("an axis was not written exactly once per pass");
  controller.relinquish_device();
}
BENCHMARK(BM_OutputStep_8Axes32Buttons);

}  // namespace

BENCHMARK_MAIN();
