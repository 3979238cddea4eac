// A machine for auto-detection: a fake proc root (VANTOREL_PROC_DIR) whose processes carry
// Windows paths as argv[0], as Wine starts them, and a temporary shm folder for the pages.
#pragma once

#include "platform/shm.hpp"
#include "platform/shm_testing.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sim_bridge::testing {

class SimMachine {
 public:
  SimMachine() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-bridge-proc-XXXXXX").string();
    proc_ = ::mkdtemp(pattern.data());
    ::setenv("VANTOREL_PROC_DIR", proc_.c_str(), 1);
  }
  ~SimMachine() {
    ::unsetenv("VANTOREL_PROC_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(proc_, ignored);
  }
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  // A process started as "C:\Games\<name>".
  void run(const std::string& name) {
    auto dir = proc_ / std::to_string(next_pid_++);
    std::filesystem::create_directories(dir);
    std::string cmdline = "C:\\Games\\" + name;
    cmdline.push_back('\0');
    std::ofstream(dir / "cmdline", std::ios::binary) << cmdline;
  }
  // A page published under its Windows name.
  void publish(const std::string& mapping, std::size_t size = 64) {
    auto page = platform::shm::Mapping::create(mapping, size);
    if (page) pages_.push_back(std::move(*page));
  }

 private:
  platform::shm::ScopedFolder shm_;
  std::filesystem::path proc_;
  int next_pid_ = 1000;
  std::vector<platform::shm::Mapping> pages_;
};

}  // namespace sim_bridge::testing
