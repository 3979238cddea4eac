// Loading the vJoy library: the 36 names, the search order over the installed places, and the
// dialog watcher that runs while the library loads.
#include "vjoy_controller/vjoy_library.hpp"

#include "built_path.hpp"
#include "fifo_guard.hpp"
#include "other_user.hpp"
#include "vjoy_test_support.hpp"

#include "platform/window.hpp"
#include "shell/log.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// The count and the symbols are checked apart: resolved_count() shows what the resolver bound,
// while the second half opens the file again and looks each name up directly, so a failure prints
// the name that is absent.
TEST(VJoyApiTable, TheBuiltLibraryExportsAllThirtySixNames) {
  // Comes before the open below because built_library() runs test_dir() first, which sets the
  // backend and state file variables before the library is loaded.
  const VJoyApi* api = testing::built_library();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->resolved_count(), 36u);
  auto library = platform::vjoy::Library::open(vantorel::testing::built_path(VJOY_LIBRARY_FILE));
  ASSERT_TRUE(library.has_value());
  for (auto name : kVJoyEntryPoints) EXPECT_TRUE(library->symbol(std::string(name).c_str()).has_value()) << name;
}

TEST(VJoyApiTable, ALibraryLackingTheNamesStillLoadsWithEachFailureRecorded) {
  // The C math library opens without trouble but has none of the vJoy names, so a good open and
  // failed lookups can be told apart.
  auto library = platform::vjoy::Library::open("libm.so.6");
  ASSERT_TRUE(library.has_value()) << library.error();
  // The library is moved into the resolver, so `library` must not be used after this line.
  VJoyApi api = vjoy_resolve_api(std::move(*library));
  EXPECT_EQ(api.resolved_count(), 0u);
  // An entry that was not found tests false yet keeps its own error text. The controller's
  // call_or() relies on the first to return its fallback instead of calling through the entry.
  EXPECT_FALSE(api.SetAxis);
  EXPECT_NE(api.SetAxis.error.find("SetAxis"), std::string::npos) << api.SetAxis.error;
}

// A drive root with the library placed at some of the installed places.
class InstalledPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    // test_dir() is shared by the whole process, so each test works in a subfolder with its own
    // name; otherwise a library placed by one test would be found by the next.
    root_ = testing::test_dir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(root_);
    ::unsetenv("WINEPREFIX");
    ::setenv("VANTOREL_PLATFORM_ROOT", root_.c_str(), 1);
    // Read only after the environment is set, since the list is built on the drive root it names.
    places_ = vjoy_fixed_paths();
  }

  // copy_file throws when the target exists, so an index can be filled once per tree; a test that
  // loops has to clear the tree first.
  void place(std::size_t index) {
    fs::create_directories(places_[index].parent_path());
    fs::copy_file(vantorel::testing::built_path(VJOY_LIBRARY_FILE), places_[index]);
  }

  // An ordinary file of the test's own user, so it is turned down for its content and not for its
  // kind or owner. The temporary stream closes at the end of the statement, so the text is on disk
  // before a load reads it.
  void place_garbage(std::size_t index) {
    fs::create_directories(places_[index].parent_path());
    std::ofstream(places_[index]) << "MZ this is not a Linux library";
  }

  // The count tells whether the search got as far as the bare name. The function keeps the
  // pointer, so the caller's int must outlive it.
  static BareLoad bare_fails(int* calls) {
    return [calls]() -> std::expected<platform::vjoy::Library, std::string> {
      ++*calls;
      return std::unexpected(std::string("not found"));
    };
  }

  // Keeps only this module's messages, in the order written, so that exact comparisons don't break
  // when other code logs during a load.
  static std::vector<std::string> lines(const shell::log::Capture& log) {
    std::vector<std::string> out;
    for (const auto& r : log.records())
      if (r.target == "vantorel_lib::vjoy_controller") out.push_back(r.message);
    return out;
  }

  fs::path root_;
  std::vector<fs::path> places_;
};

TEST_F(InstalledPlaces, AreVJoysFoldersOnTheDriveRootInOrder) {
  ASSERT_EQ(places_.size(), 4u);
  const auto drive = root_ / "drive_c";
  EXPECT_EQ(places_[0], drive / "Program Files/vJoy/x64/libvJoyInterface.so");
  EXPECT_EQ(places_[1], drive / "Program Files/vJoy/x86/libvJoyInterface.so");
  EXPECT_EQ(places_[2], drive / "Program Files (x86)/vJoy/x64/libvJoyInterface.so");
  EXPECT_EQ(places_[3], drive / "Program Files (x86)/vJoy/x86/libvJoyInterface.so");
}

TEST_F(InstalledPlaces, MissingPlacesAreSkippedSilentlyAndTheFirstPresentOneLoads) {
  // With 0 and 1 absent and both 2 and 3 present, a single log line naming 2 shows that absent
  // places leave no trace and that the search stops at its first success.
  place(2);
  place(3);
  shell::log::Capture log;
  int bare_calls = 0;
  auto api = vjoy_load_library(places_, bare_fails(&bare_calls));
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(api->resolved_count(), 36u);
  EXPECT_EQ(bare_calls, 0);
  EXPECT_EQ(lines(log), std::vector<std::string>{"Loaded vJoyInterface from: " + places_[2].string()});
}

TEST_F(InstalledPlaces, AnUnloadableFileWarnsAndTheNextPlaceIsTried) {
  place_garbage(0);
  place(1);
  shell::log::Capture log;
  int bare_calls = 0;
  auto api = vjoy_load_library(places_, bare_fails(&bare_calls));
  ASSERT_TRUE(api.has_value());
  auto got = lines(log);
  ASSERT_EQ(got.size(), 2u);
  // Only the start is compared, because the rest is the reason the load failed and its wording
  // isn't fixed here.
  EXPECT_TRUE(got[0].starts_with("Failed to load vJoy from " + places_[0].string() + ": ")) << got[0];
  EXPECT_EQ(got[1], "Loaded vJoyInterface from: " + places_[1].string());
}

// The places lie under the user's drive root: a FIFO planted at one is refused at once and left as
// it is, and the next place is tried.
TEST_F(InstalledPlaces, AFifoAtAPlaceIsRefusedAtOnceAndTheNextPlaceIsTried) {
  fs::create_directories(places_[0].parent_path());
  ASSERT_EQ(::mkfifo(places_[0].c_str(), 0600), 0);
  place(1);
  shell::log::Capture log;
  int bare_calls = 0;
  // Opening a FIFO for reading normally blocks until a writer comes, so a search that opened it
  // would hang the test without this guard.
  auto api = vantorel::testing::without_waiting_on(places_[0],
                                                   [&] { return vjoy_load_library(places_, bare_fails(&bare_calls)); });
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(lines(log), (std::vector<std::string>{"Failed to load vJoy from " + places_[0].string() + ": " +
                                                      places_[0].string() + " is not a regular file",
                                                  "Loaded vJoyInterface from: " + places_[1].string()}));
  // symlink_status looks at the entry without opening it, and shows that the refusal neither
  // removed nor replaced the FIFO.
  EXPECT_EQ(fs::symlink_status(places_[0]).type(), fs::file_type::fifo);
}

// Installations leave libraries as links (libX.so -> libX.so.1), so a link at a place is
// followed; what it leads to loads only when it is a regular file of the user's or root's. The
// rest is refused at once and left as it is, and the next place is tried.
TEST_F(InstalledPlaces, WhatALinkAtAPlaceLeadsToLoadsOnlyWhenItIsALibraryFileOfTheUserOrRoot) {
  const fs::path elsewhere = root_ / "elsewhere";
  const auto library_at = [](const fs::path& file, uid_t owner) {
    fs::copy_file(vantorel::testing::built_path(VJOY_LIBRARY_FILE), file);
    return ::chown(file.c_str(), owner, owner) == 0;
  };
  struct Case {
    const char* what;
    std::function<bool(const fs::path& place)> plant;
    // Appended to the path of the place, not of the link's target: the log names the place even
    // when what it links to is the reason.
    const char* refused;  // why the place is refused; null when it loads
    bool needs_root;      // only root can give a file to another user
  };
  const Case cases[] = {
      {"a link to a FIFO",
       [&](const fs::path& place) {
         return ::mkfifo((elsewhere / "fifo").c_str(), 0600) == 0 &&
                ::symlink((elsewhere / "fifo").c_str(), place.c_str()) == 0;
       },
       " is not a regular file", false},
      {"a link to a library of the user's",
       [&](const fs::path& place) {
         return library_at(elsewhere / "libvJoyInterface.so.1", ::geteuid()) &&
                ::symlink((elsewhere / "libvJoyInterface.so.1").c_str(), place.c_str()) == 0;
       },
       nullptr, false},
      {"a library of another user",
       [&](const fs::path& place) { return library_at(place, vantorel::testing::kOtherUser); },
       " belongs to another user", true},
      {"a link to a library of another user",
       [&](const fs::path& place) {
         return library_at(elsewhere / "libvJoyInterface.so.1", vantorel::testing::kOtherUser) &&
                ::symlink((elsewhere / "libvJoyInterface.so.1").c_str(), place.c_str()) == 0;
       },
       " belongs to another user", true},
  };
  // GTEST_SKIP leaves the test at once, so the skip is only noted here and reported after the
  // loop, once the cases that need no root have run.
  bool skipped = false;
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) {
      skipped = true;
      continue;
    }
    // Both trees go before each round: copy_file, mkfifo and symlink all fail on a name left by
    // the round before.
    fs::remove_all(root_ / "drive_c");
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::create_directories(places_[0].parent_path());
    ASSERT_TRUE(c.plant(places_[0])) << c.what;
    place(1);
    shell::log::Capture log;
    int bare_calls = 0;
    auto api = vantorel::testing::without_waiting_on(
        elsewhere / "fifo", [&] { return vjoy_load_library(places_, bare_fails(&bare_calls)); });
    ASSERT_TRUE(api.has_value()) << c.what;
    // A refused case expects two lines, the refusal of place 0 and the load from place 1. An
    // accepted one expects a single line naming place 0, although place 1 also holds a library.
    const auto loaded = c.refused ? std::vector<std::string>{"Failed to load vJoy from " + places_[0].string() + ": " +
                                                                 places_[0].string() + c.refused,
                                                             "Loaded vJoyInterface from: " + places_[1].string()}
                                  : std::vector<std::string>{"Loaded vJoyInterface from: " + places_[0].string()};
    EXPECT_EQ(lines(log), loaded) << c.what;
  }
  if (skipped) GTEST_SKIP() << "only root can give a file to another user";
}

TEST_F(InstalledPlaces, NoPlaceFallsBackToTheBareNameAndNothingLoadsQuietly) {
  shell::log::Capture log;
  int bare_calls = 0;
  EXPECT_FALSE(vjoy_load_library(places_, bare_fails(&bare_calls)).has_value());
  EXPECT_EQ(bare_calls, 1);
  EXPECT_TRUE(lines(log).empty());

  // The places are still empty, so this load also reaches the bare name; now it succeeds, and only
  // the success is logged.
  auto api = vjoy_load_library(
      places_, [] { return platform::vjoy::Library::open(vantorel::testing::built_path(VJOY_LIBRARY_FILE)); });
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(lines(log), std::vector<std::string>{"Loaded vJoyInterface from system PATH"});
}

TEST(DialogWatcher, NoneRunsWhereTheSystemHasNoWindows) {
  platform::window::reset_backend();  // the Linux desktop's: no window, so no dialog, can come
  // Starts true so that the test fails if the loader below is never called.
  bool watched = true;
  // With no places given the search goes straight to this function, which samples the flag in the
  // middle of the load; after the load it would be false with or without a watcher.
  auto api = vjoy_load_library({}, [&watched] {
    watched = vjoy_watcher_running().load();
    return platform::vjoy::Library::open(vantorel::testing::built_path(VJOY_LIBRARY_FILE));
  });
  ASSERT_TRUE(api.has_value());
  EXPECT_FALSE(watched);
}

TEST(DialogWatcher, ConfirmsVJoyDialogsOnlyWhileTheLibraryLoads) {
  platform::window::ScopedRecording windows;
  const auto vjoy_dialog = windows->add_window("#32770", "vJoy");
  // 127 filler characters put "vJoy" at positions 128 to 131, just past what is read of a title,
  // so this window must not match.
  const auto long_title = windows->add_window("#32770", std::string(127, 'x') + "vJoy");
  windows->add_window("#32770", "VJOY");             // the test is case-sensitive
  windows->add_window("#32770", "");                 // no title
  windows->add_window("Notepad", "vJoy notes.txt");  // not a standard dialog
  const auto configured = windows->add_window("#32770", "vJoy Device Configuration");
  // Acts as a real dialog does and closes on its first message; left open, it could be found and
  // confirmed again, and the exact list below would not hold.
  windows->on_message([&](const platform::window::Message& m) { windows->remove_window(m.target); });

  shell::log::Capture log;
  auto api = vjoy_load_library(
      {}, [] { return platform::vjoy::Library::open(vantorel::testing::built_path(VJOY_LIBRARY_FILE)); });
  ASSERT_TRUE(api.has_value());

  // The target is 0 here and in the comparison below, so the message itself is checked for each
  // window and the targets are collected apart.
  const platform::window::Message ok{0, platform::window::kWmCommand, platform::window::kIdOk, 0};
  std::vector<platform::window::Handle> confirmed;
  for (const auto& m : windows->sent()) {
    EXPECT_EQ((platform::window::Message{0, m.id, m.wparam, m.lparam}), ok);
    confirmed.push_back(m.target);
  }
  // Sorted because the order in which windows are confirmed is not under test; the expected list
  // has the handles in the order they were added.
  std::sort(confirmed.begin(), confirmed.end());
  EXPECT_EQ(confirmed, (std::vector<platform::window::Handle>{vjoy_dialog, configured}));
  EXPECT_TRUE(log.contains("Auto-closing vJoy dialog: vJoy Device Configuration"));
  EXPECT_EQ(std::count(confirmed.begin(), confirmed.end(), long_title), 0) << "only 127 characters are read";

  // After the load the watcher ends within one more pause: a new dialog stays untouched.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // Cleared before the new dialog appears, so anything recorded from here on could only come from
  // a watcher that outlived the load.
  windows->clear_sent();
  windows->add_window("#32770", "vJoy");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(windows->sent().empty());
  EXPECT_FALSE(vjoy_watcher_running().load());
}

}  // namespace
}  // namespace vantorel
