// Dispatch cost alone, and the invoke round trip through the loopback host (p50, p99).
#include "commands/app_commands.hpp"
#include "loopback_client.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using shell::json;

std::unique_ptr<shell::App> app_with_commands() {
  shell::Builder builder;
  shell::CommandTable table;
  table.add(
      "echo", [](shell::Invocation& inv) -> shell::Reply { return std::get<json>(inv.payload); },
      shell::Mode::inline_call);
  builder.plugin(shell::Plugin("bench").commands(std::move(table)));
  builder.invoke_handler(vantorel::commands::app_invoke_handler);
  return std::move(*builder.build({}));
}

// Name matching, argument reading and the answer of an inline app command.
void BM_DispatchAppCommand(benchmark::State& state) {
  auto app = app_with_commands();
  const json args = {{"connected", true}, {"deviceName", "Button Box"}};
  for (auto _ : state) {
    shell::Invocation inv;
    inv.command = "update_tray_status";
    inv.payload = args;
    bool answered = false;
    inv.responder = shell::Responder([&](shell::Reply r) { answered = r.has_value(); });
    app->invoke(std::move(inv));
    benchmark::DoNotOptimize(answered);
  }
}
BENCHMARK(BM_DispatchAppCommand);

// A plug-in command through the "plugin:<name>|<command>" split.
void BM_DispatchPluginCommand(benchmark::State& state) {
  auto app = app_with_commands();
  const json args = {{"a", 1}};
  for (auto _ : state) {
    shell::Invocation inv;
    inv.command = "plugin:bench|echo";
    inv.payload = args;
    json out;
    inv.responder = shell::Responder([&](shell::Reply r) { out = std::move(*r); });
    app->invoke(std::move(inv));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DispatchPluginCommand);

// One POST /ipc round trip on a kept-alive connection; reports p50 and p99 in microseconds.
void BM_LoopbackRoundTrip(benchmark::State& state) {
  shell::Builder builder;
  shell::CommandTable table;
  table.add("echo", [](shell::Invocation& inv) -> shell::Reply { return std::get<json>(inv.payload); });
  builder.plugin(shell::Plugin("bench").commands(std::move(table)));
  shell::testing::RunningApp running(builder);
  shell::testing::HttpClient client(running.port);
  std::vector<double> samples;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = client.ipc("plugin:bench|echo", R"({"a":1})", running.token);
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (r.status != 200) state.SkipWithError("round trip failed");
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  }
}
BENCHMARK(BM_LoopbackRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(5000);

}  // namespace

BENCHMARK_MAIN();
