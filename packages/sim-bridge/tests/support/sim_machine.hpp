// A machine for auto-detection: a fake proc root (VANTOREL_PROC_DIR) whose processes carry
// Windows paths as argv[0], as Wine starts them, and a temporary shm folder for the pages.
#pragma once

#include "platform/shm.hpp"
#include "platform/shm_testing.hpp"
#include "platform/user_file.hpp"

#include "scoped_env.hpp"
#include "temp_folder.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim_bridge::testing {

// The process list alone, for suites that keep their pages in a folder of their own.
class FakeProcesses {
 public:
  // A process started as "C:\Games\<name>".
  void run(const std::string& name) {
    const int pid = next_pid_++;
    running_.emplace_back(name, pid);
    start(pid, "C:\\Games\\" + name);
  }
  // A process with this id and argv[0].
  void start(int pid, std::string_view argv0) {
    auto dir = proc_ / std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::string cmdline(argv0);
    cmdline.push_back('\0');
    std::ofstream(dir / "cmdline", std::ios::binary) << cmdline;
  }
  void stop(int pid) {
    std::error_code ignored;
    std::filesystem::remove_all(proc_ / std::to_string(pid), ignored);
  }
  // Every process started as `name` ends.
  void quit(const std::string& name) {
    std::erase_if(running_, [&](const auto& p) {
      if (p.first != name) return false;
      stop(p.second);
      return true;
    });
  }
  // Waits until the process list has been read `count` times from this call on, as a quit watch
  // reads it when the pages are silent: each read opens the list's folder. False when it has not
  // within `limit`, which only keeps a watch that never looks from holding the suite.
  bool wait_for_reads(int count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    const platform::FileDescriptor events(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!events || ::inotify_add_watch(events.get(), proc_.path().c_str(), IN_OPEN) < 0) return false;
    const auto until = std::chrono::steady_clock::now() + limit;
    alignas(inotify_event) char buffer[4096];
    while (count > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd ready{events.get(), POLLIN, 0};
      if (left.count() <= 0) return false;
      if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
      const ssize_t n = ::read(events.get(), buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // The folder itself opened (an event of a process's own folder names it).
        if (event->len == 0 && (event->mask & IN_OPEN)) --count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return true;
  }

 private:
  vantorel::testing::TempFolder proc_{"vantorel-bridge-proc"};
  vantorel::testing::ScopedEnv variable_{"VANTOREL_PROC_DIR", proc_.path().string()};
  int next_pid_ = 1000;
  std::vector<std::pair<std::string, int>> running_;
};

class SimMachine : public FakeProcesses {
 public:
  // A page published under its Windows name.
  void publish(const std::string& mapping, std::size_t size = 64) {
    auto page = platform::shm::Mapping::create(mapping, size);
    if (page) pages_.push_back(std::move(*page));
  }
  // A page that `owner` published, readable by all as /dev/shm lets it be; false when this
  // process may not give a file away (only root may).
  bool publish_as(uid_t owner, const std::string& mapping) {
    publish(mapping);
    const auto path = platform::shm::path_for(mapping);
    return path && ::chown(path->c_str(), owner, owner) == 0 && ::chmod(path->c_str(), 0644) == 0;
  }

 private:
  platform::shm::ScopedFolder shm_;
  std::vector<platform::shm::Mapping> pages_;
};

}  // namespace sim_bridge::testing
