// The built program started in a temporary home with the loopback host on a free port.
#pragma once

#include "built_path.hpp"
#include "temp_folder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>

namespace vantorel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RunningProgram {
 public:
  // `port`: VANTOREL_LOOPBACK_PORT, a free one unless told; `address_space`: a limit in bytes on
  // the program's address space (as `ulimit -v` sets it), none unless told.
  // `before_start` is given the data folder ($XDG_DATA_HOME), made, to fill before the program runs;
  // `log_filter` is its VANTOREL_LOG.
  explicit RunningProgram(const std::string& loopback_port = "0", std::optional<rlim_t> address_space = std::nullopt,
                          const std::function<void(const fs::path&)>& before_start = {},
                          const std::string& log_filter = "desktop_vantorel=info") {
    for (const char* d : {"run", "data", "config"}) fs::create_directories(root_ / d);
    if (before_start) before_start(root_ / "data");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    // Both processes see the same folders; the second inherits them from this process.
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("VANTOREL_BACKEND", "loopback", 1);
    ::setenv("VANTOREL_LOOPBACK_PORT", loopback_port.c_str(), 1);
    ::setenv("VANTOREL_VJOY_BACKEND", "memory", 1);
    ::setenv("VANTOREL_INPUT_BACKEND", "memory", 1);
    ::setenv("VANTOREL_LOG", log_filter.c_str(), 1);
    ::setenv("NO_COLOR", "1", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const auto err = (root_ / "stderr").string(), out = (root_ / "stdout").string();
    const std::string program = built_path(VANTOREL_BINARY);
    pid_ = ::fork();
    if (pid_ == 0) {
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
          o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(e, 2);
      ::dup2(o, 1);
      if (address_space) {
        const rlimit limit{*address_space, *address_space};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
      }
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const std::regex line(R"(loopback: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))");
    for (int i = 0; i < 300 && port == 0; ++i) {
      std::ifstream in(err);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      std::smatch m;
      if (std::regex_search(text, m, line)) {
        port = static_cast<std::uint16_t>(std::stoi(m[1]));
        token = m[2];
      } else if (int status = 0; ::waitpid(pid_, &status, WNOHANG) == pid_) {
        // It ended without listening: what it said is on standard error.
        pid_ = -1;
        ended = status;
        break;
      } else {
        std::this_thread::sleep_for(50ms);
      }
    }
  }
  ~RunningProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string log() const {
    std::ifstream in(root_ / "stdout");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  std::string errors() const {
    std::ifstream in(root_ / "stderr");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  // $XDG_DATA_HOME of the program.
  fs::path data() const { return root_ / "data"; }

  std::uint16_t port = 0;
  std::string token;
  // The wait status of a program that ended before it listened.
  std::optional<int> ended;
  pid_t pid() const { return pid_; }
  // Whether the program still runs; once it has ended, `ended` holds its wait status.
  bool running() {
    int status = 0;
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    ended = status;
    return false;
  }
  // Waits for the program to end by itself; its exit code, or -1.
  int wait_exit(std::chrono::seconds limit) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

 private:
  TempFolder root_{"vantorel-second-start"};
  pid_t pid_ = -1;
};

}  // namespace vantorel::testing
