#include "platform/paths.hpp"
#include "platform/input.hpp"
#include "platform/user_file.hpp"
#include "platform/vjoy.hpp"
#include "platform_fixture.hpp"

#include "other_user.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform::paths {
namespace {

namespace fs = std::filesystem;

class PathsTest : public platform::testing::PlatformRoot {};

TEST_F(PathsTest, WindowsPathsMapOntoTheDriveRoot) {
  // An existing folder is found whatever the letter case of the Windows path.
  fs::create_directories(root() / "drive_c/Program Files/vJoy/x64");
  struct Case {
    std::string windows;
    std::optional<fs::path> linux;
  };
  const Case cases[] = {
      {"C:\\Program Files\\vJoy\\x64", root() / "drive_c/Program Files/vJoy/x64"},
      {"c:/PROGRAM FILES/vjoy/X64/vJoyInterface.dll", root() / "drive_c/Program Files/vJoy/x64/vJoyInterface.dll"},
      {"C:\\", root() / "drive_c"},
      {"C:\\\\Program Files//vJoy\\/", root() / "drive_c/Program Files/vJoy"},
      {"Z:\\usr\\lib", fs::path("/usr/lib")},
      {"D:\\Games", root() / "drive_d/Games"},
      {"\\\\?\\C:\\x", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"relative\\path", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(from_windows(c.windows), c.linux) << c.windows;
}

TEST_F(PathsTest, WinePrefixIsTheDriveRootWhenSet) {
  set("WINEPREFIX", (root() / "wine").string());
  EXPECT_EQ(drive_root(), root() / "wine/drive_c");
  EXPECT_EQ(from_windows("E:\\x"), root() / "wine/dosdevices/e:/x");
}

TEST_F(PathsTest, LinuxPathsTakeTheirWindowsForm) {
  EXPECT_EQ(to_windows(root() / "drive_c/Program Files/vJoy"), "C:\\Program Files\\vJoy");
  EXPECT_EQ(to_windows(root() / "drive_c"), "C:\\");
  EXPECT_EQ(to_windows("/usr/bin/vantorel"), "Z:\\usr\\bin\\vantorel");
  EXPECT_EQ(to_windows("/"), "Z:\\");
}

// The files the program shares with the vJoy feeder and the tests sit in the runtime folder; a
// session that names an unusable one gets the folder of an unset one, not a file that cannot
// open. That folder is the user's own, under the cache folder: never one of the shared temporary
// folder, which any other user could make first. A runtime folder that others may enter (some
// containers name /tmp) is as unusable.
TEST_F(PathsTest, RuntimeFilesFallBackAsWithoutARuntimeFolder) {
  const fs::path fallback = root() / "home/.cache/vantorel/run/probe.state";
  write_file("a-file", "x");
  fs::create_directories(root() / "run");
  fs::permissions(root() / "run", fs::perms::owner_all);
  for (const auto& [name, mode] :
       {std::pair{"open", fs::perms::all}, std::pair{"shared", fs::perms::all | fs::perms::sticky_bit}}) {
    fs::create_directories(root() / name);
    fs::permissions(root() / name, mode);
  }
  struct Case {
    std::optional<std::string> runtime;
    fs::path expected;
  } cases[] = {
      {std::nullopt, fallback},
      {(root() / "run").string(), root() / "run/probe.state"},
      {(root() / "gone").string(), fallback},
      {(root() / "a-file").string(), fallback},
      {"run", fallback},
      {(root() / "open").string(), fallback},
      {(root() / "shared").string(), fallback},
  };
  for (const Case& c : cases) {
    set("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(runtime_file("PROBE_STATE", "probe", ".state"), c.expected) << c.runtime.value_or("unset");
  }
  set("XDG_RUNTIME_DIR", std::nullopt);
  set("XDG_CACHE_HOME", (root() / "cache").string());
  EXPECT_EQ(runtime_file("PROBE_STATE", "probe", ".state"), root() / "cache/vantorel/run/probe.state");
  set("PROBE_STATE", (root() / "named.state").string());
  EXPECT_EQ(runtime_file("PROBE_STATE", "probe", ".state"), root() / "named.state");
}

// The fallback is made private, and used only while it is: a folder that others may enter, a link
// or a folder of another user is refused.
TEST_F(PathsTest, TheFallbackRuntimeFolderIsPrivateOrRefused) {
  set("XDG_RUNTIME_DIR", std::nullopt);
  const fs::path folder = root() / "home/.cache/vantorel/run";
  const std::string refused = folder.string() + " is not a private folder of this user";
  auto made = runtime_dir();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, folder);
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);

  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(runtime_dir().error(), refused);
  EXPECT_EQ(runtime_file("PROBE_STATE", "probe", ".state").error(), refused);

  fs::remove(folder);
  fs::create_directories(root() / "elsewhere");
  fs::permissions(root() / "elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(root() / "elsewhere", folder);
  EXPECT_EQ(runtime_dir().error(), refused);
  fs::remove(folder);

  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_EQ(::chown(folder.c_str(), vantorel::testing::kOtherUser, vantorel::testing::kOtherUser), 0);
  EXPECT_EQ(runtime_dir().error(), refused);
}

// What another user leaves in the shared temporary folder under the names of this user's runtime
// files: a file of the vJoy state's name, open to all, and one of the key record's.
bool plant_runtime_files_of(uid_t user) {
  for (const auto& [stem, extension] :
       {std::pair{"vantorel-vjoy", ".state"}, std::pair{"vantorel-keyboard", ".record"}}) {
    const std::string path = "/tmp/" + std::string(stem) + "-" + std::to_string(user) + extension;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || ::fchmod(fd, 0666) != 0) return false;
    ::close(fd);
  }
  return true;
}

// Exit code 0 when the runtime files open as this user's own while the other user's files stand
// in the shared temporary folder; the reason on standard error otherwise.
[[noreturn]] void open_runtime_files_beside_another_users() {
  const uid_t self = ::geteuid();
  if (!vantorel::testing::own_tmp() ||
      !vantorel::testing::as_other_user([self] { return plant_runtime_files_of(self); })) {
    std::fprintf(stderr, "cannot plant the other user's files\n");
    std::_Exit(2);
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("VANTOREL_VJOY_STATE");
  ::unsetenv("VANTOREL_INPUT_RECORD");
  auto state_file = vjoy::state_path();
  auto state = state_file ? vjoy::StateMapping::open(*state_file) : std::unexpected(state_file.error());
  auto record_file = input::key_record_path();
  auto record = record_file ? input::KeyRecord::open(*record_file) : std::unexpected(record_file.error());
  if (!state || !record) {
    std::fprintf(stderr, "%s\n%s\n", state ? "" : state.error().c_str(), record ? "" : record.error().c_str());
    std::_Exit(1);
  }
  std::_Exit(0);
}

TEST_F(PathsTest, AnotherUsersFilesInTheSharedTemporaryFolderChangeNothing) {
  if (!vantorel::testing::can_play_other_user())
    GTEST_SKIP() << "only root with mount namespaces can play another user here";
  EXPECT_EXIT(open_runtime_files_beside_another_users(), ::testing::ExitedWithCode(0), "");
}

TEST_F(PathsTest, UserFoldersFollowXdgAndTheEnvironment) {
  EXPECT_EQ(roaming_data_dir(), root() / "home/.local/share");
  // A relative value is no base folder: the default stands, as for every XDG folder.
  set("XDG_DATA_HOME", "data");
  EXPECT_EQ(roaming_data_dir(), root() / "home/.local/share");
  set("XDG_CONFIG_HOME", "config");
  EXPECT_EQ(config_dir(), root() / "home/.config");
  set("XDG_CONFIG_HOME", (root() / "config").string());
  EXPECT_EQ(config_dir(), root() / "config");
  set("XDG_DATA_HOME", (root() / "data").string());
  EXPECT_EQ(roaming_data_dir(), root() / "data");
  EXPECT_EQ(user_profile_dir(), root() / "home");
  set("USERPROFILE", (root() / "profile").string());
  EXPECT_EQ(user_profile_dir(), root() / "profile");
  EXPECT_EQ(temp_dir(), root() / "tmp");
  set("VANTOREL_PLATFORM_ROOT", std::nullopt);
  EXPECT_EQ(platform_root(), root() / "data/vantorel/platform");
}

TEST_F(PathsTest, SteamIsFoundInEitherOfItsFolders) {
  EXPECT_EQ(steam_root(), std::nullopt);
  fs::create_directories(root() / "home/.steam/steam");
  EXPECT_EQ(steam_root(), fs::canonical(root() / "home/.steam/steam"));
  fs::create_directories(root() / "home/.local/share/Steam");
  EXPECT_EQ(steam_root(), fs::canonical(root() / "home/.local/share/Steam"));
}

TEST_F(PathsTest, ProtonFoldersLieInTheGamesPrefix) {
  EXPECT_EQ(proton_steamuser_dir("/lib/Steam", "244210"),
            fs::path("/lib/Steam/steamapps/compatdata/244210/pfx/drive_c/users/steamuser"));
}

TEST_F(PathsTest, DosDeviceNamesExistingDrivesOnly) {
  fs::create_directories(root() / "drive_c");
  EXPECT_EQ(query_dos_device(u"C:"), std::u16string(u"\\Device\\HarddiskVolume1\0\0", 25));
  EXPECT_EQ(query_dos_device(u"z:"), std::u16string(u"\\Device\\HarddiskVolume24\0\0", 26));
  EXPECT_EQ(query_dos_device(u"D:"), std::nullopt);
  EXPECT_EQ(query_dos_device(u"C"), std::nullopt);
  EXPECT_EQ(query_dos_device(u"1:"), std::nullopt);
}

TEST_F(PathsTest, LibraryNamesTakeTheLinuxForm) {
  EXPECT_EQ(linux_library_name("vJoyInterface.dll"), "libvJoyInterface.so");
  EXPECT_EQ(linux_library_name("vJoyInterface"), "libvJoyInterface.so");
}

}  // namespace
}  // namespace platform::paths
