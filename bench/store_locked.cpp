// The program's other commands while another process holds a write transaction on the session
// database and 40 writes wait for it: the app, the bridge and the store plug-ins as the program
// builds them, called through the loopback host. Each figure is the wall time of one call made
// while the writes wait: an app command (vjoy_get_status), a read of the store (session_list)
// and a bridge call (get_telemetry). Goal: each answered in well under a second (the same calls
// take about a millisecond with the database free); writes beyond the store's queue answer
// "busy" at once.
#include "commands/app_commands.hpp"
#include "loopback_client.hpp"
#include "session_store/plugin.hpp"
#include "session_store/state.hpp"
#include "sim_bridge/plugin.hpp"
#include "store_common.hpp"
#include "temp_folder.hpp"
#include "vjoy_controller/vjoy_controller.hpp"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

namespace {

using shell::json;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Another process that takes the database's write lock when told and holds it until told again.
// Started before the benchmark's threads, so the child forks from a process of one thread.
class LockHolder {
 public:
  explicit LockHolder(std::filesystem::path file) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      sqlite3* db = nullptr;
      char order = 0;
      while (::read(to_child[0], &order, 1) == 1) {
        if (order == 'l') {
          sqlite3_open(file.c_str(), &db);
          sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM sessions WHERE id = 'none';", nullptr, nullptr, nullptr);
        } else if (db) {
          sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
          sqlite3_close(db);
          db = nullptr;
        }
        (void)!::write(from_child[1], &order, 1);
      }
      _exit(0);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    to_ = to_child[1];
    from_ = from_child[0];
  }
  ~LockHolder() {
    ::close(to_);
    ::close(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Returns once the other process holds the lock, or has let it go.
  void lock() { order('l'); }
  void unlock() { order('u'); }

 private:
  void order(char c) {
    char done = 0;
    if (::write(to_, &c, 1) == 1) (void)!::read(from_, &done, 1);
  }
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

void BM_CommandsWhileTheDatabaseIsLocked(benchmark::State& state) {
  const vantorel::testing::TempFolder dir("vantorel-bench-locked");
  {
    LockHolder holder(dir / "Kormo" / "sessions.db");
    auto store = std::make_shared<session_store::SessionStoreState>(
        "vantorel", [dir = dir.path()] { return std::expected<std::filesystem::path, std::string>(dir); });
    shell::Builder builder;
    builder.manage(store).manage(std::make_shared<shell::Mutex<vantorel::VJoyController>>());
    builder.plugin(sim_bridge::sim_bridge_plugin()).plugin(session_store::session_store_plugin("vantorel"));
    builder.invoke_handler(vantorel::commands::app_invoke_handler);
    shell::testing::RunningApp running(builder);
    auto call = [&running](const std::string& command, const json& args) {
      shell::testing::HttpClient client(running.port);
      return client.ipc(command, args.dump(), running.token);
    };
    call("plugin:session-store|session_store_init", json::object());

    for (auto _ : state) {
      holder.lock();

      std::vector<std::future<int>> writes;
      for (int i = 0; i < 40; ++i)
        writes.push_back(std::async(std::launch::async, [&, i] {
          return call("plugin:session-store|session_start",
                      {{"session", store_bench::live_session("s" + std::to_string(i))}})
              .status;
        }));
      // Let the writes reach the program and take their places.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));

      auto timed = [&](std::string command, json args) {
        return std::async(std::launch::async, [&, command, args] {
          const auto start = Clock::now();
          call(command, args);
          return ms_since(start);
        });
      };
      const auto start = Clock::now();
      auto vjoy = timed("vjoy_get_status", json::object());
      auto list = timed("plugin:session-store|session_list", {{"filter", {{"limit", 20}, {"offset", 0}}}});
      auto bridge = timed("plugin:sim-bridge|get_telemetry", json::object());
      state.counters["vjoy_get_status_ms"] = vjoy.get();
      state.counters["session_list_ms"] = list.get();
      state.counters["get_telemetry_ms"] = bridge.get();
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());

      holder.unlock();
      int stored = 0, refused = 0;
      for (auto& w : writes) (w.get() == 200 ? stored : refused)++;
      state.counters["writes_stored"] = stored;
      state.counters["writes_refused"] = refused;
    }
  }
}
BENCHMARK(BM_CommandsWhileTheDatabaseIsLocked)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
