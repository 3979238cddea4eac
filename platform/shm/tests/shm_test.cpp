#include "platform/shm.hpp"
#include "platform/shm_testing.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace platform::shm {
namespace {

using namespace std::chrono_literals;

TEST(ShmNames, PrefixesAreStrippedAndEscapesRefused) {
  struct Case {
    const char* name;
    const char* local;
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
    EXPECT_NE(semaphore_name("Local\\Ev"), "/Ev");
    EXPECT_TRUE(semaphore_name("Local\\Ev").starts_with("/Ev."));
  }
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

// What stands at a page's name and is not a page of ours is refused at once, and left as it is: an
// open that waited for a FIFO's writer would hold its caller for ever.
TEST(ShmMapping, WhatIsNotAPageIsRefusedAtOnce) {
  ScopedFolder folder;
  std::ofstream(folder.path() / "Empty").flush();
  ASSERT_EQ(::mkfifo((folder.path() / "Fifo").c_str(), 0666), 0);
  std::filesystem::create_directory(folder.path() / "Folder");
  auto page = Mapping::create("Page", 64);
  ASSERT_TRUE(page) << page.error();
  std::filesystem::create_symlink(folder.path() / "Page", folder.path() / "Link");
  const struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"Local\\Empty", "shared memory `Local\\Empty` is empty"},
      {"Local\\Fifo", "shared memory `Local\\Fifo` is not a file"},
      {"Local\\Folder", "shared memory `Local\\Folder` is not a file"},
      {"Local\\Link", "cannot open shared memory `Local\\Link`: Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(exists(c.name)) << c.name;
    auto opened = Mapping::open(c.name);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error(), c.error);
  }
  EXPECT_EQ(std::filesystem::symlink_status(folder.path() / "Fifo").type(), std::filesystem::file_type::fifo);
}

// A simulator that quits takes its page away (or a new run of it makes a new one), while a reader
// that has it mapped still sees its last bytes: the reader asks whether it is still published.
TEST(ShmMapping, APageRemovedOrReplacedIsNoLongerPublished) {
  ScopedFolder folder;
  auto writer = Mapping::create("Local\\Page", 64);
  ASSERT_TRUE(writer) << writer.error();
  auto reader = Mapping::open("Local\\Page");
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_TRUE(reader->published());
  EXPECT_TRUE(writer->published());

  Mapping::remove("Local\\Page");
  EXPECT_FALSE(reader->published());
  EXPECT_FALSE(writer->published());

  // The same name again is another page: the old mapping's publisher has still left it.
  auto again = Mapping::create("Local\\Page", 64);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(reader->published());
  EXPECT_TRUE(again->published());
  Mapping moved = std::move(*again);
  EXPECT_TRUE(moved.published());
  EXPECT_FALSE(again->published());  // moved from: no page at all
}

TEST(ShmMapping, MoveLeavesOneOwner) {
  ScopedFolder folder;
  auto page = Mapping::create("Moved", 64);
  ASSERT_TRUE(page.has_value());
  Mapping moved = std::move(*page);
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
  auto silent = Event::open("Local\\DataValid", "Local\\Page");
  ASSERT_TRUE(silent.has_value()) << silent.error();
  EXPECT_TRUE(silent->times_out_only());
  silent->signal();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(silent->wait(20ms));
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
  EXPECT_FALSE(reader->wait(0ms));

  std::jthread later([&] {
    std::this_thread::sleep_for(20ms);
    fixture->signal();
  });
  EXPECT_TRUE(reader->wait(5s));
  Event::remove("Local\\DataValid");
  EXPECT_FALSE(Event::open("Local\\DataValid").has_value());
}

// The shm folder is shared by every local user: another user's page is refused, even under a
// simulator's name, and another user's semaphore counts as none (a poll-only event beside our
// own page, so it can neither wake the reader nor keep it from connecting).
TEST(ShmOwner, AnotherUsersPageIsRefusedAndItsSemaphoreCountsAsNone) {
  ScopedFolder folder;
  if (::geteuid() != 0) {
    // Without root no file of another user can be made: a file of root's stands in for the page.
    ::setenv("VANTOREL_SHM_DIR", "/etc", 1);
    auto opened = Mapping::open("passwd");
    ::setenv("VANTOREL_SHM_DIR", folder.path().c_str(), 1);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "shared memory `passwd` belongs to another user");
    GTEST_SKIP() << "only root can make a semaphore of another user";
  }
  constexpr uid_t kNobody = 65534;
  auto page = Mapping::create("Local\\Page", 64);
  ASSERT_TRUE(page.has_value()) << page.error();
  auto own = Mapping::create("Local\\Own", 64);
  ASSERT_TRUE(own.has_value()) << own.error();
  auto fixture = Event::create("Local\\DataValid");
  ASSERT_TRUE(fixture.has_value()) << fixture.error();
  ASSERT_EQ(::chown(path_for("Local\\Page")->c_str(), kNobody, kNobody), 0);
  const std::string semaphore_file = "/dev/shm/sem." + semaphore_name("Local\\DataValid").substr(1);
  ASSERT_EQ(::chown(semaphore_file.c_str(), kNobody, kNobody), 0);

  EXPECT_FALSE(exists("Local\\Page"));
  auto opened = Mapping::open("Local\\Page");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "shared memory `Local\\Page` belongs to another user");

  auto alone = Event::open("Local\\DataValid");
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(alone.error(), "event `Local\\DataValid` belongs to another user");
  auto beside_foreign_page = Event::open("Local\\DataValid", "Local\\Page");
  EXPECT_FALSE(beside_foreign_page.has_value());
  auto beside_own_page = Event::open("Local\\DataValid", "Local\\Own");
  ASSERT_TRUE(beside_own_page.has_value()) << beside_own_page.error();
  EXPECT_TRUE(beside_own_page->times_out_only());
  Event::remove("Local\\DataValid");
}

// A publisher cuts its page short while it is mapped here: a guarded read of bytes past the
// file's new end fails instead of ending the process, and reads again once the bytes are back.
TEST(PageCopy, ReadsOfAPageCutShortFailAndRecoverWhenItIsRestored) {
  ScopedFolder folder;
  constexpr std::size_t kPage = 4096;
  auto writer = Mapping::create("Local\\cut", 3 * kPage);
  ASSERT_TRUE(writer) << writer.error();
  for (std::size_t i = 0; i < writer->size(); ++i) writer->mutable_data()[i] = std::byte(i * 7);
  auto reader = Mapping::open("Local\\cut");
  ASSERT_TRUE(reader) << reader.error();
  const std::vector<std::byte> original(reader->data(), reader->data() + reader->size());

  struct Case {
    std::size_t file_size;  // after the cut
    std::size_t offset, length;
    bool readable;
  };
  const Case cases[] = {
      {0, 0, 4, false},
      {0, 0, 3 * kPage, false},
      {kPage, 0, kPage, true},
      {kPage, 0, kPage + 1, false},
      {kPage, 2 * kPage + 100, 8, false},
      {2 * kPage, kPage - 4, 8, true},
  };
  const auto path = *path_for("Local\\cut");
  for (const Case& c : cases) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.file_size)), 0);
    std::vector<std::byte> out(c.length);
    EXPECT_EQ(copy_out(out.data(), reader->data() + c.offset, c.length), c.readable)
        << c.file_size << " " << c.offset << "+" << c.length;
    EXPECT_EQ(load_acquire_u32(reader->data() + (c.offset & ~std::size_t{3})).has_value(), c.offset + 4 <= c.file_size)
        << c.file_size << " " << c.offset;
    // Single fields, of each size the in-place loads take and one they leave to the copy.
    const std::byte* field = reader->data() + c.offset;
    EXPECT_EQ(load<std::uint64_t>(field).has_value(), c.offset + 8 <= c.file_size) << c.file_size << " " << c.offset;
    EXPECT_EQ(load<std::uint8_t>(field).has_value(), c.offset < c.file_size) << c.file_size << " " << c.offset;
    EXPECT_EQ(load<float>(field).has_value(), c.offset + 4 <= c.file_size) << c.file_size << " " << c.offset;
    using Three = std::array<std::byte, 3>;
    EXPECT_EQ(load<Three>(field).has_value(), c.offset + 3 <= c.file_size) << c.file_size << " " << c.offset;
  }

  // Thirty cuts and restores in a row: every restored page reads whole again.
  for (int round = 0; round < 30; ++round) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(original.size())), 0);
    restore_page("Local\\cut", original);
    auto bytes = cut_page("Local\\cut");
    EXPECT_EQ(bytes, original) << round;
    std::byte one{};
    EXPECT_FALSE(copy_out(&one, reader->data(), 1));
    EXPECT_FALSE(load<std::uint32_t>(reader->data()));
    restore_page("Local\\cut", bytes);
    std::vector<std::byte> out(original.size());
    ASSERT_TRUE(copy_out(out.data(), reader->data(), out.size())) << round;
    EXPECT_EQ(out, original) << round;
  }

  // Plain memory reads as memcpy would.
  const std::uint32_t word = 0x01020304;
  std::uint32_t copied = 0;
  EXPECT_TRUE(copy_out(&copied, reinterpret_cast<const std::byte*>(&word), sizeof word));
  EXPECT_EQ(copied, word);
  EXPECT_EQ(load_acquire_u32(reinterpret_cast<const std::byte*>(&word)), word);
  EXPECT_EQ(load<std::uint16_t>(reinterpret_cast<const std::byte*>(&word)), 0x0304);
}

// The guard only covers its own reads: any other SIGBUS ends the process as it always did.
TEST(PageCopyDeathTest, AFaultOutsideAGuardedReadStillEndsTheProcess) {
  ScopedFolder folder;
  auto writer = Mapping::create("Local\\cut", 4096);
  ASSERT_TRUE(writer) << writer.error();
  std::byte sink{};
  ASSERT_TRUE(copy_out(&sink, writer->data(), 1));  // mapping a page installed the handler
  cut_page("Local\\cut");
  EXPECT_EXIT(
      {
        volatile std::byte touched = writer->data()[0];
        (void)touched;
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

// Plain memory, copied by a thread of its own while this one sends it SIGBUS with tgkill; a copy
// that says "gone" ends the process with code 3.
[[noreturn]] void copy_while_signalled() {
  static std::vector<std::byte> from(std::size_t{32} << 20);
  static std::vector<std::byte> to(from.size());
  static std::atomic<pid_t> copier{0};
  std::thread([] {
    copier = ::gettid();
    while (true)
      if (!copy_out(to.data(), from.data(), from.size())) ::_exit(3);
  }).detach();
  while (copier.load() == 0) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) {
    ::tgkill(::getpid(), copier.load(), SIGBUS);
    std::this_thread::sleep_for(10ms);
  }
  ::_exit(4);
}

// A copy of plain memory onto a page that was cut short: the fault is the destination's.
[[noreturn]] void copy_onto(std::byte* page) {
  const std::uint64_t word = 7;
  if (!copy_out(page, reinterpret_cast<const std::byte*>(&word), sizeof word)) ::_exit(3);
  ::_exit(4);
}

// Only a fault of the page being read is a page that went away. A SIGBUS that another thread
// sends while this one is inside a guarded copy, or a fault on the copy's destination, ends the
// process as any other SIGBUS does: reporting "gone" there would hide a real fault.
TEST(PageCopyDeathTest, ASignalOrAFaultThatIsNotTheSourcesEndsTheProcess) {
  ScopedFolder folder;
  guard_page_reads();
  EXPECT_EXIT(copy_while_signalled(), ::testing::KilledBySignal(SIGBUS), "");

  auto page = Mapping::create("Local\\cut", 4096);
  ASSERT_TRUE(page) << page.error();
  cut_page("Local\\cut");
  EXPECT_EXIT(copy_onto(page->mutable_data()), ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
}  // namespace platform::shm
