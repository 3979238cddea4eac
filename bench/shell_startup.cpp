// Start-up to the first invoke answered: the real program on the loopback host (process start
// to a command's reply), and in the GTK window under a virtual display (process start to the
// page's first call answered; includes starting Xvfb and a session bus).
//
// BM_WindowFirstScreen: process start to the first screen in the window, beside a bare WebKitGTK
// window (bench_bare_webkit_window) loading a static page, both on one virtual display and
// session bus started before the timing, each with empty folders. The program's first screen is
// the page's first call (the first screen's effects make it once the screen is committed); the
// bare page's, the message its script posts on its second animation frame. Under a virtual display
// WebKit composites with Mesa's software renderer, whose shaders LLVM compiles at first use, so a
// screen that draws more pays for more of them; with argument 1 both windows run without
// compositing (WEBKIT_DISABLE_COMPOSITING_MODE=1), which leaves the programs' own work.
// Goal: x_bare <= 1.3.
#include "built_path.hpp"
#include "loopback_client.hpp"
#include "ratio.hpp"
#include "temp_folder.hpp"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  const vantorel::testing::TempFolder dir("vantorel-bench");
  for (auto _ : state) {
    auto env = private_env(dir.path());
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
}
BENCHMARK(BM_StartupToFirstInvokeLoopback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StartupToFirstInvokeGtk(benchmark::State& state) {
  if (system("command -v xvfb-run >/dev/null && command -v dbus-run-session >/dev/null") != 0) {
    state.SkipWithError("xvfb-run or dbus-run-session missing");
    return;
  }
  const vantorel::testing::TempFolder dir("vantorel-bench-gtk");
  for (auto _ : state) {
    auto env = private_env(dir.path());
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
}
BENCHMARK(BM_StartupToFirstInvokeGtk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef VANTOREL_BARE_WINDOW
// Reads the child's output until a line holds `marker`; false when the output ends first.
bool wait_for_line(Child& child, std::string_view marker) {
  char line[1024];
  while (child.out && fgets(line, sizeof line, child.out))
    if (std::string_view(line).find(marker) != std::string_view::npos) return true;
  return false;
}

// One virtual display and one session bus for the whole benchmark, ended with it.
struct Desktop {
  Child xvfb;
  pid_t bus = -1;
  std::vector<std::string> env;

  Desktop() {
    xvfb = start({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {}, STDOUT_FILENO);
    char display[32] = {};
    if (!xvfb.out || !fgets(display, sizeof display, xvfb.out)) return;
    env.push_back("DISPLAY=:" + std::string(display, strcspn(display, "\n")));
    Child daemon = start({"dbus-daemon", "--session", "--fork", "--nopidfile", "--print-address=1", "--print-pid=1"},
                         {}, STDOUT_FILENO);
    char address[512] = {}, pid[32] = {};
    if (daemon.out && fgets(address, sizeof address, daemon.out) && fgets(pid, sizeof pid, daemon.out)) {
      env.push_back("DBUS_SESSION_BUS_ADDRESS=" + std::string(address, strcspn(address, "\n")));
      bus = static_cast<pid_t>(std::atoi(pid));
    }
    waitpid(daemon.pid, nullptr, 0);
    fclose(daemon.out);
  }
  ~Desktop() {
    if (bus > 0) kill(bus, SIGTERM);
    stop(xvfb);
  }
  bool ready() const { return env.size() == 2; }
};

void BM_WindowFirstScreen(benchmark::State& state) {
  Desktop desktop;
  if (!desktop.ready()) {
    state.SkipWithError("Xvfb or dbus-daemon did not start");
    return;
  }
  const vantorel::testing::TempFolder root("vantorel-bench-screen");
  bench::BareRatio ratio(state);
  int run = 0;
  bool failed = false;
  for (auto _ : state) {
    const auto dir = root / std::to_string(run++);
    auto env = private_env(dir);
    env.insert(env.end(), desktop.env.begin(), desktop.env.end());
    if (state.range(0) == 1) env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    auto app_env = env;
    app_env.push_back("VANTOREL_BACKEND=gtk");
    app_env.push_back("VANTOREL_LOG=shell::gtk=debug");
    ratio.iteration(
        [&] {
          Child bare =
              start({vantorel::testing::built_path(VANTOREL_BARE_WINDOW), (dir / "bare").string()}, env, STDOUT_FILENO);
          failed |= !wait_for_line(bare, "first screen");
          stop(bare);
        },
        [&] {
          Child app = start({vantorel::testing::built_path(VANTOREL_BINARY)}, app_env, STDOUT_FILENO);
          failed |= !wait_for_line(app, " from window main");
          stop(app);
        });
    if (failed) {
      state.SkipWithError("a window never showed its first screen");
      break;
    }
  }
}
BENCHMARK(BM_WindowFirstScreen)
    ->ArgName("no_compositing")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
#endif

}  // namespace

BENCHMARK_MAIN();
