// For tests that need a session bus of their own: the test starts its own binary again under
// dbus-run-session, filtered to itself, and reports what the inner run wrote when it fails.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell::testing {

inline bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    auto dir = rest.substr(0, colon);
    if (std::filesystem::exists(std::filesystem::path(dir) / program)) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// True inside the run on the private bus (the variable `flag` is set there).
inline bool on_private_bus(const char* flag) { return std::getenv(flag) != nullptr; }

// Runs the current test again under dbus-run-session with `flag` set, and fails the current
// test with the inner run's whole output unless that run passed.
inline void rerun_on_private_bus(const char* flag) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = std::string(flag) + "=1 dbus-run-session -- '" + self +
                              "' --gtest_filter=" + info->test_suite_name() + "." + info->name() + " 2>&1";
  std::string output;
  int status = -1;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> chunk;
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), n);
    status = ::pclose(pipe);
  }
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the test failed on the private bus (" << command << "):\n"
      << output;
}

}  // namespace shell::testing
