// What the program keeps is the user's alone: the data folder and everything in it closed to
// other users, also where an earlier version left it open, and no temporary file of a save that
// was killed left behind.
#include "program.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using vantorel::testing::RunningProgram;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void plant(const fs::path& file, mode_t mode) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "kept";
  ::chmod(file.c_str(), mode);
}

// An earlier version left the data folder and the web view's folders 0755 and WebKit's files
// 0644: wherever ~/.local/share is open to others (useradd's default home), another user read
// the devices, profiles, preferences and the sign-in record. A start closes them, keeping what
// they hold; the folder above them is the user's to set.
TEST(PrivateData, AStartClosesWhatAnEarlierVersionLeftOpen) {
  const char* folders[] = {"vantorel", "vantorel/webview", "vantorel/webview/localstorage", "vantorel/webview/cache",
                           "vantorel/secrets"};
  const char* files[] = {"vantorel/webview/localstorage/vantorel-app_localhost_0.localstorage",
                         "vantorel/webview/cache/hsts-storage.sqlite", "vantorel/webview/salt"};
  mode_t above = 0;
  RunningProgram program("0", std::nullopt, [&](const fs::path& data) {
    for (const char* folder : folders) {
      fs::create_directories(data / folder);
      ::chmod((data / folder).c_str(), 0755);
    }
    for (const char* file : files) plant(data / file, 0644);
    ::chmod(data.c_str(), 0755);
    above = mode_of(data);
  });
  ASSERT_NE(program.port, 0) << "the program did not start: " << program.errors();
  for (const char* folder : folders) EXPECT_EQ(mode_of(program.data() / folder), 0700u) << folder;
  for (const char* file : files) {
    EXPECT_EQ(mode_of(program.data() / file), 0600u) << file;
    EXPECT_EQ(text_of(program.data() / file), "kept") << file;
  }
  EXPECT_EQ(mode_of(program.data()), above);
}

// A save killed mid-write (kill -9, a power cut) leaves its temporary file beside the file it
// replaces, for good. A start removes the program's own, in its own folders, and nothing else.
TEST(PrivateData, AStartRemovesTheTemporariesOfKilledSaves) {
  const char* leftovers[] = {
      "vantorel/secrets/session-token.secret.tmp-0123456789abcdef",
      "vantorel/secrets/session-token.key.tmp-fedcba9876543210",
      "vantorel/platform/machine-id.tmp-00000000deadbeef",
      "vantorel/platform/hidhide/state.tmp-0123456789abcdef",
  };
  const char* kept[] = {
      "vantorel/secrets/session-token.secret",
      "vantorel/secrets/notes.txt",
      "vantorel/secrets/notes.txt.tmp-0123456789abcdef",              // no secret's
      "vantorel/secrets/session-token.secret.tmp-0123",               // not a name a save gives
      "vantorel/platform/registry.tmp-0123456789abcdef",              // no file the program writes
      "vantorel/platform/drive_c/setup.exe.tmp-0123456789abcdef",     // a game's or an installer's
      "vantorel/platform/hidhide/state.tmp-0123456789abcdef.backup",  // the user's own
  };
  RunningProgram program("0", std::nullopt, [&](const fs::path& data) {
    for (const char* file : leftovers) plant(data / file, 0600);
    for (const char* file : kept) plant(data / file, 0600);
    for (const char* folder : {"vantorel", "vantorel/secrets"}) ::chmod((data / folder).c_str(), 0700);
  });
  ASSERT_NE(program.port, 0) << "the program did not start: " << program.errors();
  for (const char* file : leftovers) EXPECT_FALSE(fs::exists(program.data() / file)) << file;
  for (const char* file : kept) EXPECT_EQ(text_of(program.data() / file), "kept") << file;
}

}  // namespace
