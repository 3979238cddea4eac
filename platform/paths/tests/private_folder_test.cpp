// The data folder made the user's alone, on a real folder: what an earlier version left open,
// what the web view's processes write into it later with their own umask, and the folders that
// cannot be made private.
#include "platform/private_folder.hpp"

#include "other_user.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

mode_t mode_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// As the user's own umask (022) has a process make them.
void make_file(const fs::path& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
  ::chmod(path.c_str(), mode);
}

class PrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder above is open to all, as useradd's homes and many tools leave ~/.local/share.
    ::chmod(root_.path().c_str(), 0755);
    old_umask_ = ::umask(022);
  }
  void TearDown() override { ::umask(old_umask_); }

  fs::path data() const { return root_ / "vantorel"; }

  vantorel::testing::TempFolder root_{"private-folder"};
  vantorel::testing::TempFolder outside_{"private-folder-outside"};
  mode_t old_umask_ = 0;
};

TEST_F(PrivateFolderTest, WhatAnEarlierVersionLeftOpenIsClosedAndKept) {
  struct Entry {
    const char* path;
    mode_t before;
    mode_t after;
    bool folder;
  } entries[] = {
      {"", 0755, 0700, true},
      {"webview", 0755, 0700, true},
      {"webview/localstorage", 0775, 0700, true},
      {"webview/localstorage/app_localhost_0.localstorage", 0644, 0600, false},
      {"webview/cache", 0000, 0700, true},  // closed to its owner too: opened to be walked
      {"webview/cache/hsts-storage.sqlite", 0666, 0600, false},
      {"webview/salt", 0600, 0600, false},
      {"platform/drive_c/configurator.sh", 0755, 0700, false},  // stays the user's to run
  };
  for (const auto& e : entries) {
    if (e.folder) {
      fs::create_directories(data() / e.path);
    } else {
      fs::create_directories((data() / e.path).parent_path());
      make_file(data() / e.path, e.before);
    }
  }
  for (const auto& e : entries)
    if (e.folder) ::chmod((data() / e.path).c_str(), e.before);
  ::chmod((data() / "platform").c_str(), 0755);
  ::chmod((data() / "platform/drive_c").c_str(), 0755);
  // A link is never followed: what it leads to, outside, stays as it is.
  fs::create_directories(outside_ / "shared");
  ::chmod((outside_ / "shared").c_str(), 0755);
  make_file(outside_ / "notes", 0644);
  fs::create_directory_symlink(outside_ / "shared", data() / "webview/shared");
  fs::create_symlink(outside_ / "notes", data() / "webview/notes");

  ASSERT_TRUE(make_private_tree(data()).has_value());
  for (const auto& e : entries) EXPECT_EQ(mode_at(data() / e.path), e.after) << e.path;
  for (const char* folder : {"platform", "platform/drive_c"}) EXPECT_EQ(mode_at(data() / folder), 0700u) << folder;
  EXPECT_EQ(mode_at(outside_ / "shared"), 0755u);
  EXPECT_EQ(mode_at(outside_ / "notes"), 0644u);
  EXPECT_TRUE(fs::is_symlink(data() / "webview/notes"));
  EXPECT_EQ(mode_at(root_.path()), 0755u);

  if (vantorel::testing::can_play_other_user()) {
    const auto file = data() / "webview/localstorage/app_localhost_0.localstorage";
    EXPECT_FALSE(vantorel::testing::as_other_user([&] { return ::open(file.c_str(), O_RDONLY) >= 0; }));
  }
}

// WebKit's processes write the page's storage with their own umask: what they make in the data
// folder after it was closed, files and folders at any depth, is the user's alone too.
TEST_F(PrivateFolderTest, WhatIsMadeInItLaterIsPrivateWhateverTheUmask) {
  fs::create_directories(data() / "webview");
  ASSERT_TRUE(make_private_tree(data()).has_value());
  if (!has_private_default_acl(data())) GTEST_SKIP() << root_.path() << " lies on a file system without ACLs";
  ASSERT_EQ(::mkdir((data() / "webview/storage").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((data() / "webview/storage/deep").c_str(), 0755), 0);
  const int fd = ::open((data() / "webview/hsts-storage.sqlite").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(mode_at(data() / "webview/storage"), 0700u);
  EXPECT_EQ(mode_at(data() / "webview/storage/deep"), 0700u);
  EXPECT_EQ(mode_at(data() / "webview/hsts-storage.sqlite"), 0600u);
}

TEST_F(PrivateFolderTest, AFolderThatCannotBeMadePrivateIsAnError) {
  const std::string not_private = " is not a private folder of this user";
  make_file(root_ / "file", 0600);
  fs::create_directory(outside_ / "elsewhere");
  fs::create_directory_symlink(outside_ / "elsewhere", root_ / "link");
  struct Case {
    fs::path folder;
    std::string error;
  } cases[] = {
      {root_ / "file", (root_ / "file").string() + not_private},
      {root_ / "link", (root_ / "link").string() + not_private},
      {root_ / "file/vantorel", "cannot create " + (root_ / "file/vantorel").string() + ": Not a directory"},
  };
  for (const auto& c : cases) {
    auto made = make_private_tree(c.folder);
    ASSERT_FALSE(made.has_value()) << c.folder;
    EXPECT_EQ(made.error(), c.error);
  }
  EXPECT_EQ(mode_at(outside_ / "elsewhere"), 0755u);  // not followed
}

}  // namespace
}  // namespace platform
