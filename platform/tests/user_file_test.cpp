// The shared user files on a real temporary folder: how openers starting together take turns.
#include "platform/user_file.hpp"
#include "platform_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using platform::LockedUserFile;

// Whether a lock of `path` has a waiter: /proc/locks lists each open blocked in flock(2) as
// "<n>: -> FLOCK ... <major>:<minor>:<inode> ...".
bool lock_has_waiter(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  char file[64];
  std::snprintf(file, sizeof file, " %02x:%02x:%lu ", ::major(info.st_dev), ::minor(info.st_dev),
                static_cast<unsigned long>(info.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find(" -> FLOCK ") != std::string::npos && line.find(file) != std::string::npos) return true;
  return false;
}

class LockedUserFileTest : public platform::testing::PlatformRoot {
 protected:
  fs::path file() const { return root() / "shared.state"; }
};

// Two processes start together: the second to get the lock sees what the first set up while it
// held it, and so leaves it alone instead of setting it up again over the first's live state.
TEST_F(LockedUserFileTest, AnOpenerThatWaitedForTheLockSeesTheFirstOnesSetUp) {
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "the list of locks (/proc/locks) cannot be read here";
  std::optional<LockedUserFile> first;
  {
    auto opened = LockedUserFile::open(file(), "state file");
    ASSERT_TRUE(opened) << opened.error();
    first.emplace(std::move(*opened));
  }
  EXPECT_EQ(first->size(), 0);

  auto second = std::async(std::launch::async, [path = file()] {
    auto opened = LockedUserFile::open(path, "state file");
    return opened ? opened->size() : off_t{-1};
  });
  // The second opener has done all it does before the lock once it waits in it. The bound only
  // keeps a test whose opener never waits from holding the suite.
  bool waits = false;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !waits && std::chrono::steady_clock::now() < until;)
    if (!(waits = lock_has_waiter(file()))) std::this_thread::yield();
  EXPECT_TRUE(waits) << "the second opener never waited for the lock";

  const std::string set_up(64, 's');
  // No ASSERT while the lock is held: the waiting opener would never end.
  EXPECT_EQ(::pwrite(first->fd(), set_up.data(), set_up.size(), 0), static_cast<ssize_t>(set_up.size()));
  first.reset();
  EXPECT_EQ(second.get(), static_cast<off_t>(set_up.size()));
}

}  // namespace
