// Reading a simulator's mapped page through the guarded copy that survives the page being cut
// short, beside a bare memcpy of the same bytes from the same mapping. The sizes are what each
// adapter's refresh copies: Assetto Corsa's physics and graphics pages, an iRacing variable
// buffer, rFactor 2's Scoring and Telemetry buffers; the field reads are Le Mans Ultimate's,
// whose getters read the live page a field at a time. Goal: the guarded copy within 3x the
// memcpy at every size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "dashvane/windows_util.hpp"
#include "platform/shm.hpp"
#include "platform/shm_testing.hpp"

namespace {

constexpr std::size_t kPageBytes = 256 * 1024;

struct Page {
  platform::shm::ScopedFolder folder;
  platform::shm::Mapping writer = *platform::shm::Mapping::create("Local\\BenchPage", kPageBytes);
  dashvane::MappedView view = *dashvane::MappedView::open("Local\\BenchPage");

  Page() {
    for (std::size_t i = 0; i < kPageBytes; ++i) writer.mutable_data()[i] = std::byte(i * 31);
  }
};

const std::byte* source(const dashvane::MappedView& view) { return view.mapped_bytes().data(); }

struct Read {
  std::int64_t bytes;
  const char* what;
};
constexpr Read kReads[] = {
    {800, "Assetto Corsa physics"}, {1500, "Assetto Corsa graphics"}, {4096, "iRacing variable buffer"},
    {75'312, "rFactor 2 Scoring"},  {241'680, "rFactor 2 Telemetry"},
};

void page_sizes(benchmark::internal::Benchmark* b) {
  for (const Read& read : kReads) b->Arg(read.bytes);
}

void label(benchmark::State& state) {
  for (const Read& read : kReads)
    if (read.bytes == state.range(0)) state.SetLabel(read.what);
}

void BM_BareMemcpy(benchmark::State& state) {
  Page page;
  std::vector<std::byte> out(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::memcpy(out.data(), source(page.view), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  label(state);
}
BENCHMARK(BM_BareMemcpy)->Apply(page_sizes);

void BM_GuardedCopy(benchmark::State& state) {
  Page page;
  std::vector<std::byte> out(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(page.view.copy(0, out));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  label(state);
}
BENCHMARK(BM_GuardedCopy)->Apply(page_sizes);

// 1,000 scattered 8-byte fields, as a Le Mans Ultimate getter walks a full field of cars: the
// guarded reads are loads written in place, so they cost what the bare ones cost plus the
// check of each field against the mapping.
constexpr std::size_t kFields = 1000;
constexpr std::size_t kStride = 248;

void BM_BareFieldReads(benchmark::State& state) {
  Page page;
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t i = 0; i < kFields; ++i) {
      double value;
      std::memcpy(&value, source(page.view) + i * kStride, sizeof value);
      sum += value;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BareFieldReads);

void BM_GuardedFieldReads(benchmark::State& state) {
  Page page;
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t i = 0; i < kFields; ++i) sum += page.view.read<double>(i * kStride).value_or(0.0);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_GuardedFieldReads);

}  // namespace

BENCHMARK_MAIN();
