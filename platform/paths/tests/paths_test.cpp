#include "platform/paths.hpp"
#include "platform/user_file.hpp"
#include "platform_fixture.hpp"

#include <gtest/gtest.h>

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
// session that names an unusable one gets the /tmp file of an unset one, not a file that cannot open.
TEST_F(PathsTest, RuntimeFilesFallBackAsWithoutARuntimeFolder) {
  const fs::path fallback = fs::path("/tmp") / ("probe-" + std::to_string(::getuid()) + ".state");
  write_file("a-file", "x");
  fs::create_directories(root() / "run");
  struct Case {
    std::optional<std::string> runtime;
    fs::path expected;
  } cases[] = {
      {std::nullopt, fallback},
      {(root() / "run").string(), root() / "run/probe.state"},
      {(root() / "gone").string(), fallback},
      {(root() / "a-file").string(), fallback},
      {"run", fallback},
  };
  for (const Case& c : cases) {
    set("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(runtime_file("PROBE_STATE", "probe", ".state"), c.expected) << c.runtime.value_or("unset");
  }
  set("PROBE_STATE", (root() / "named.state").string());
  EXPECT_EQ(runtime_file("PROBE_STATE", "probe", ".state"), root() / "named.state");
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
