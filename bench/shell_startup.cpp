// Start-up to the first invoke answered: the real program on the loopback host (process start
// to a command's reply), and in the GTK window under a virtual display (process start to the
// page's first call answered; includes starting Xvfb and a session bus).
#include "built_path.hpp"
#include "loopback_client.hpp"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace {

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

// Starts argv with its standard error (loopback) or output (GTK log) on a pipe, in a process
// group of its own so the whole tree can be ended.
Child start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int which_fd) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], which_fd);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> all_env = env;
  for (char** e = environ; *e; ++e) all_env.emplace_back(*e);
  for (auto& e : all_env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Child child;
  if (posix_spawnp(&child.pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) child.pid = -1;
  close(fds[1]);
  child.out = fdopen(fds[0], "r");
  return child;
}

void stop(Child& c) {
  if (c.pid > 0) {
    kill(-c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
  }
  if (c.out) fclose(c.out);
}

std::vector<std::string> private_env(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "run");
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  return {"XDG_RUNTIME_DIR=" + (dir / "run").string(),
          "XDG_DATA_HOME=" + (dir / "data").string(),
          "XDG_CONFIG_HOME=" + (dir / "config").string(),
          "VANTOREL_VJOY_BACKEND=memory",
          "VANTOREL_INPUT_BACKEND=memory",
          "NO_COLOR=1"};
}

void BM_StartupToFirstInvokeLoopback(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("vantorel-bench-" + std::to_string(getpid()));
  for (auto _ : state) {
    auto env = private_env(dir);
    env.push_back("VANTOREL_BACKEND=loopback");
    env.push_back("VANTOREL_LOOPBACK_PORT=0");
    auto start_time = std::chrono::steady_clock::now();
    Child child = start({vantorel::testing::built_path(VANTOREL_BINARY)}, env, STDERR_FILENO);
    char line[512];
    std::string url;
    while (child.out && fgets(line, sizeof line, child.out)) {
      std::string text(line);
      if (text.rfind("loopback: ", 0) == 0) {
        url = text.substr(10);
        break;
      }
    }
    if (url.empty()) {
      stop(child);
      state.SkipWithError("the program did not announce its URL");
      break;
    }
    auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    auto token = url.substr(url.find("token=") + 6);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    shell::testing::HttpClient client(port);
    auto r = client.ipc("check_started_minimized", "{}", token);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count());
    stop(child);
    if (r.status != 200) state.SkipWithError("the first invoke failed");
  }
  std::error_code ignored;  // the document portal may leave its mount in the runtime folder
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_StartupToFirstInvokeLoopback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StartupToFirstInvokeGtk(benchmark::State& state) {
  if (system("command -v xvfb-run >/dev/null && command -v dbus-run-session >/dev/null") != 0) {
    state.SkipWithError("xvfb-run or dbus-run-session missing");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("vantorel-bench-gtk-" + std::to_string(getpid()));
  for (auto _ : state) {
    auto env = private_env(dir);
    env.push_back("VANTOREL_BACKEND=gtk");
    env.push_back("VANTOREL_LOG=shell::gtk=debug");
    auto start_time = std::chrono::steady_clock::now();
    Child child = start({"xvfb-run", "-a", "dbus-run-session", "--", vantorel::testing::built_path(VANTOREL_BINARY)},
                        env, STDOUT_FILENO);
    char line[1024];
    bool answered = false;
    while (child.out && fgets(line, sizeof line, child.out))
      if (std::string(line).find("answered: ok") != std::string::npos) {
        answered = true;
        break;
      }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count());
    stop(child);
    if (!answered) state.SkipWithError("the page's first call was not answered");
  }
  std::error_code ignored;  // the document portal may leave its mount in the runtime folder
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_StartupToFirstInvokeGtk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
