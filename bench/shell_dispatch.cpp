// Dispatch cost alone, and the invoke round trip through the loopback host (p50, p99).
//
// BM_HostCommand: a command of the page through the loopback host, beside its bare limit, the
// least the same call through the host can cost: the round trip of an inline command (the
// host's own work, no thread handed the call), plus the command called directly on the caller's
// thread, plus one hand-over to a thread of the pool (from the post to the task's start). The
// commands: "session_add_lap" (a write of the store), "driver_list" (a read, 20 of 500 drivers
// met) and "get_telemetry" (the bridge, no simulator running). Goal: x_bare <= 1.
#include "commands/app_commands.hpp"
#include "loopback_client.hpp"
#include "plugin/commands.hpp"
#include "ratio.hpp"
#include "session_store/plugin.hpp"
#include "session_store/state.hpp"
#include "sim_bridge/plugin.hpp"
#include "store_common.hpp"
#include "temp_folder.hpp"

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>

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

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The app with the bridge and the store as the program builds them, and an inline "echo" beside.
struct HostWorld {
  HostWorld() {
    store = std::make_shared<session_store::SessionStoreState>(
        "vantorel", [d = dir.path()] { return std::expected<std::filesystem::path, std::string>(d); });
    shell::CommandTable table;
    table.add(
        "reply", [this](shell::Invocation&) -> shell::Reply { return canned; }, shell::Mode::inline_call);
    builder.manage(store);
    builder.plugin(shell::Plugin("bench").commands(std::move(table)));
    builder.plugin(sim_bridge::sim_bridge_plugin()).plugin(session_store::session_store_plugin("vantorel"));
    running = std::make_unique<shell::testing::RunningApp>(builder);
    client = std::make_unique<shell::testing::HttpClient>(running->port);
    direct("session_start", {{"session", store_bench::live_session()}});
    for (int d = 0; d < 500; ++d)
      direct("driver_upsert",
             {{"driver", store_bench::met_driver("d" + std::to_string(d), "Driver " + std::to_string(d), d % 9)}});
  }
  ~HostWorld() {
    client.reset();
    running.reset();
  }

  void direct(std::string_view command, json args) {
    (void)session_store::call_command(*store, command, std::move(args));
  }
  bool through_host(const std::string& command, const std::string& body) {
    return client->ipc(command, body, running->token).status != 0;
  }
  // The time from handing a task to the pool to the task's start.
  double hop() {
    std::promise<Clock::time_point> started;
    auto start = started.get_future();
    const auto posted = Clock::now();
    running->app->runtime().spawn([&started] { started.set_value(Clock::now()); });
    return std::chrono::duration<double>(start.get() - posted).count();
  }

  vantorel::testing::TempFolder dir{"vantorel-bench-host"};
  std::shared_ptr<session_store::SessionStoreState> store;
  // What the inline "reply" answers: the reply of the command timed beside it, so that the
  // limit's round trip carries the same bytes.
  shell::Reply canned = json(nullptr);
  shell::Builder builder;
  std::unique_ptr<shell::testing::RunningApp> running;
  std::unique_ptr<shell::testing::HttpClient> client;
};

HostWorld& host_world() {
  static HostWorld world;
  return world;
}

void BM_HostCommand(benchmark::State& state) {
  auto& w = host_world();
  const int which = static_cast<int>(state.range(0));
  static const char* kNames[] = {"session_add_lap", "driver_list", "get_telemetry"};
  state.SetLabel(kNames[which]);
  auto bridge = w.running->app->state<sim_bridge::ProviderState>();
  const auto& telemetry = *std::find_if(sim_bridge::bridge_commands().begin(), sim_bridge::bridge_commands().end(),
                                        [](const auto& c) { return c.name == "get_telemetry"; });
  const json drivers = {{"filter", {{"sortDesc", true}, {"limit", 20}, {"offset", 0}}}};
  const std::string command = std::string(which == 2 ? "plugin:sim-bridge|" : "plugin:session-store|") + kNames[which];
  {
    const auto sample = w.client->ipc(command, which == 1 ? drivers.dump() : "{}", w.running->token);
    w.canned = sample.status == 200 ? shell::Reply(json::parse(sample.body))
                                    : shell::Reply(std::unexpected(json::parse(sample.body)));
  }
  std::vector<double> floors, directs, hops;
  long long n = 0;
  {
    bench::BareRatio ratio(state);
    for (auto _ : state) {
      const std::string lap_id = "lap-" + std::to_string(n++);
      auto lap = [&](const std::string& id) {
        return json{{"lap",
                     {{"id", id},
                      {"sessionId", "live"},
                      {"lapNumber", 1},
                      {"lapTime", 91.2},
                      {"isValid", true},
                      {"pitted", false}}}};
      };
      auto start = Clock::now();
      w.through_host("plugin:bench|reply", "{}");
      const double floor = seconds_since(start);
      start = Clock::now();
      if (which == 0) {
        w.direct("session_add_lap", lap(lap_id + "-direct"));
      } else if (which == 1) {
        w.direct("driver_list", drivers);
      } else {
        shell::Invocation inv;
        inv.command = "get_telemetry";
        inv.payload = json::object();
        benchmark::DoNotOptimize(sim_bridge::run_bridge_command(telemetry, inv, *bridge));
      }
      const double direct = seconds_since(start);
      const double hop = w.hop();
      const std::string body = which == 0 ? lap(lap_id).dump() : which == 1 ? drivers.dump() : "{}";
      start = Clock::now();
      const bool answered = w.through_host(command, body);
      ratio.record(floor + direct + hop, seconds_since(start));
      floors.push_back(floor);
      directs.push_back(direct);
      hops.push_back(hop);
      if (!answered) state.SkipWithError("the call through the host failed");
    }
  }
  auto median_us = [](std::vector<double>& v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2] * 1e6;
  };
  state.counters["floor_us"] = median_us(floors);
  state.counters["direct_us"] = median_us(directs);
  state.counters["hop_us"] = median_us(hops);
}
BENCHMARK(BM_HostCommand)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
