/*
 * Checks how shared pages and events are named, created, opened, moved and removed, using real
 * files and semaphores. A ScopedFolder comes first wherever a test creates something, because file
 * paths and semaphore names both depend on the current folder. One side then creates a page or
 * event, the other opens it by the same name, and the test compares what each sees. Failures come
 * back as values with an error text, so a result is asserted before it is dereferenced.
 */
#include "platform/shm.hpp"
#include "platform/shm_testing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace platform::shm {
namespace {

using namespace std::chrono_literals;

TEST(ShmNames, PrefixesAreStrippedAndEscapesRefused) {
  struct Case {
    const char* name;
    const char* local;
    // False where path_for must refuse a name that local_name still returns: `Local\..` strips to
    // `..`, which joined to the folder would name its parent.
    bool has_path;
  } cases[] = {
      {"Local\\IRSDKMemMapFileName", "IRSDKMemMapFileName", true},
      {"Global\\acpmf_physics", "acpmf_physics", true},
      {"$rFactor2SMMP_Telemetry$", "$rFactor2SMMP_Telemetry$", true},
      {"Local\\..", "..", false},
      {"Local\\a/b", "a/b", false},
      {"", "", false},
  };
  ScopedFolder folder;
  for (const auto& c : cases) {
    EXPECT_EQ(local_name(c.name), c.local) << c.name;
    auto path = path_for(c.name);
    EXPECT_EQ(path.has_value(), c.has_path) << c.name;
    if (path) {
      EXPECT_EQ(*path, folder.path() / c.local);
    }
  }
}

TEST(ShmNames, FolderFollowsTheVariable) {
  {
    ScopedFolder folder;
    EXPECT_EQ(shm::folder(), folder.path());
    // Semaphore names are not paths inside the folder, so another folder has to show in the name
    // itself: `/Ev.` and a suffix here, plain `/Ev` for the default.
    EXPECT_NE(semaphore_name("Local\\Ev"), "/Ev");
    EXPECT_TRUE(semaphore_name("Local\\Ev").starts_with("/Ev."));
  }
  // The default shows only when the variable is unset once the inner scope has ended; a run
  // started with it set skips these checks.
  if (std::getenv("VANTOREL_SHM_DIR") == nullptr) {
    EXPECT_EQ(shm::folder(), "/dev/shm");
    EXPECT_EQ(semaphore_name("Local\\Ev"), "/Ev");
  }
}

TEST(ShmMapping, FixtureWritesAndReaderSeesTheSameBytes) {
  ScopedFolder folder;
  EXPECT_FALSE(exists("Local\\Page"));
  EXPECT_FALSE(Mapping::open("Local\\Page").has_value());

  auto writer = Mapping::create("Local\\Page", 4096);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  EXPECT_TRUE(exists("Local\\Page"));
  std::memcpy(writer->mutable_data(), "hello", 5);

  auto reader = Mapping::open("Local\\Page");
  ASSERT_TRUE(reader.has_value()) << reader.error();
  EXPECT_EQ(reader->size(), 4096u);
  // An opened page is read-only: callers get null here and must read through data().
  EXPECT_EQ(reader->mutable_data(), nullptr);
  EXPECT_EQ(std::memcmp(reader->data(), "hello", 5), 0);

  // Later writes show through the reader's mapping: it is the same page.
  std::memcpy(writer->mutable_data() + 100, "x", 1);
  EXPECT_EQ(static_cast<char>(reader->data()[100]), 'x');

  // A removed page stays readable through open mappings but is gone for new opens.
  Mapping::remove("Local\\Page");
  EXPECT_FALSE(exists("Local\\Page"));
  EXPECT_EQ(std::memcmp(reader->data(), "hello", 5), 0);
}

TEST(ShmMapping, EmptyFileIsNotAPage) {
  ScopedFolder folder;
  // mmap refuses a length of zero, so an empty file needs an answer of its own.
  std::ofstream(folder.path() / "Empty").flush();
  EXPECT_FALSE(exists("Empty"));
  auto opened = Mapping::open("Local\\Empty");
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("empty"), std::string::npos);
}

TEST(ShmMapping, MoveLeavesOneOwner) {
  ScopedFolder folder;
  auto page = Mapping::create("Moved", 64);
  ASSERT_TRUE(page.has_value());
  Mapping moved = std::move(*page);
  // Both objects are still destroyed at the end of the test, so the source must have given up its
  // pointer.
  EXPECT_EQ(page->data(), nullptr);
  EXPECT_EQ(moved.size(), 64u);
}

TEST(ShmEvent, MissingEventBesideAPageOnlyTimesOut) {
  ScopedFolder folder;
  auto none = Event::open("Local\\DataValid", "Local\\Page");
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().find("Local\\DataValid"), std::string::npos);

  auto page = Mapping::create("Local\\Page", 64);
  ASSERT_TRUE(page.has_value());
  // The call that failed above succeeds now that the page exists.
  auto silent = Event::open("Local\\DataValid", "Local\\Page");
  ASSERT_TRUE(silent.has_value()) << silent.error();
  EXPECT_TRUE(silent->times_out_only());
  silent->signal();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(silent->wait(20ms));
  // Returning early would make a reader that relies on the timeout spin.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(ShmEvent, SignalWakesOneWaitAndWaitsTimeOut) {
  ScopedFolder folder;
  auto fixture = Event::create("Local\\DataValid");
  ASSERT_TRUE(fixture.has_value()) << fixture.error();
  auto reader = Event::open("Local\\DataValid");
  ASSERT_TRUE(reader.has_value()) << reader.error();
  EXPECT_FALSE(reader->times_out_only());

  EXPECT_FALSE(reader->wait(10ms));
  fixture->signal();
  EXPECT_TRUE(reader->wait(1s));
  // The wait before this one used up the signal.
  EXPECT_FALSE(reader->wait(0ms));

  // Declared after `fixture`, so it is joined before the event it signals is destroyed.
  std::jthread later([&] {
    std::this_thread::sleep_for(20ms);
    fixture->signal();
  });
  EXPECT_TRUE(reader->wait(5s));
  Event::remove("Local\\DataValid");
  EXPECT_FALSE(Event::open("Local\\DataValid").has_value());
}

}  // namespace
}  // namespace platform::shm
