// The history screens' queries at 20,000 stored sessions: one page of the session list (goal:
// under 5 ms), the statistics of the last 30 days, and the export of everything.
#include "store_common.hpp"

#include <benchmark/benchmark.h>

namespace {

using store_bench::json;

store_bench::World& world() {
  static store_bench::World w(store_bench::kSessions);
  return w;
}

// The reply as the page receives it, its text included.
void list_page(benchmark::State& bench, json filter) {
  auto& w = world();
  for (auto _ : bench) benchmark::DoNotOptimize(shell::to_text(w.call("session_list", {{"filter", filter}})));
}

// The history screen's first page, and a page deep into the list.
void BM_SessionListFirstPage(benchmark::State& bench) { list_page(bench, {{"limit", 20}, {"offset", 0}}); }
void BM_SessionListDeepPage(benchmark::State& bench) { list_page(bench, {{"limit", 20}, {"offset", 10000}}); }
// The history screen with its simulator, start bound and archive choice.
void BM_SessionListFilteredPage(benchmark::State& bench) {
  list_page(bench, {{"simulator", "assettoCorsa"},
                    {"after", "2020-01-01T00:00:00.000Z"},
                    {"includeArchived", false},
                    {"limit", 20},
                    {"offset", 0}});
}
BENCHMARK(BM_SessionListFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionListDeepPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionListFilteredPage)->Unit(benchmark::kMillisecond);

void BM_SessionStats30Days(benchmark::State& bench) {
  auto& w = world();
  for (auto _ : bench) benchmark::DoNotOptimize(w.call("session_get_stats", {{"days", 30}}));
}
BENCHMARK(BM_SessionStats30Days)->Unit(benchmark::kMillisecond);

void BM_Export(benchmark::State& bench) {
  auto& w = world();
  std::size_t bytes = 0;
  for (auto _ : bench) bytes = w.call("session_export").get<std::string>().size();
  bench.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
