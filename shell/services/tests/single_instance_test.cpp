// The single-instance service: where the instances meet.
#include "test_app.hpp"

#include <shell/services/services.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace shell::services;
using namespace shell::services::testing;
namespace fs = std::filesystem;

TEST(InstanceSocket, AnUnusableRuntimeFolderFallsBackAsAnUnsetOne) {
  TempHome home;
  ::unsetenv("XDG_RUNTIME_DIR");
  const auto fallback = instance_socket_path("test.app");
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_TRUE(fallback->starts_with("/tmp/")) << *fallback;

  std::ofstream(home.root / "a-file") << "x";
  const std::string long_folder = (home.root / std::string(120, 'l')).string();
  fs::create_directories(long_folder);
  struct Case {
    const char* what;
    std::string value;
  } cases[] = {
      {"a missing folder", (home.root / "gone").string()},
      {"a regular file", (home.root / "a-file").string()},
      {"a path too long for a socket", long_folder},
      {"a relative path", "run"},
  };
  for (const auto& c : cases) {
    ::setenv("XDG_RUNTIME_DIR", c.value.c_str(), 1);
    const auto path = instance_socket_path("test.app");
    ASSERT_TRUE(path) << c.what << ": " << path.error();
    EXPECT_EQ(*path, *fallback) << c.what;
  }
  ::setenv("XDG_RUNTIME_DIR", (home.root / "run").c_str(), 1);
  EXPECT_EQ(instance_socket_path("test.app"), (home.root / "run/test.app.instance").string());
}

}  // namespace
