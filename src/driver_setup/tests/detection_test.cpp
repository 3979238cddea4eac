/*
 * Checks driver detection against a fake platform root, where registry keys are folders with a
 * values.json and drive C is a plain folder. A recorder answers process calls in place of the real
 * pnputil and keeps them for counting. Each test writes the keys, libraries or device folder it
 * needs, then reads the whole status as JSON, so detection, versions and field names are tested
 * together.
 */
#include "driver_setup/driver_detection.hpp"
#include "platform_fixture.hpp"

#include "platform/process.hpp"
#include "shell/log.hpp"

#include <gtest/gtest.h>

namespace vantorel::driver_setup {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;

// These paths must follow the registry keys that detection reads, with the hive shortened to HKLM
// or HKCR and forward slashes between the parts.
constexpr const char* kVJoyKey =
    "registry/HKLM/SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/{8E31F76F-74C3-47F1-9550-E041EEDC5FBB}_is1";
constexpr const char* kHidHideDependency = "registry/HKCR/Installer/Dependencies/NSS.Drivers.HidHide.x64";
constexpr const char* kViGEmVendor = "registry/HKLM/SOFTWARE/Nefarius Software Solutions e.U./ViGEm Bus Driver";
constexpr const char* kViGEmDependency =
    "registry/HKLM/SOFTWARE/Microsoft/Windows/CurrentVersion/Installer/Dependencies/ViGEmBus";

class DetectionTest : public platform::testing::PlatformRoot {
 protected:
  // The memory backend makes a library count as usable on machines without a writable /dev/uinput.
  // pnputil succeeds with empty output, so ViGEm is not found unless a test says otherwise.
  void SetUp() override {
    PlatformRoot::SetUp();
    set("VANTOREL_VJOY_BACKEND", "memory");
    recorder_->on("pnputil", process::Output{0, pnputil_output_, {}, false});
  }
  // The default "{}" makes a key that exists but holds no values, which is enough for detection
  // though not for a version.
  void key(const std::string& folder, const std::string& values = "{}") {
    write_file(fs::path(folder) / "values.json", values);
  }
  // Writes the library under its Linux name, one of the two names detection accepts in these
  // folders.
  void library(const std::string& folder_under_drive_c) {
    write_file(fs::path("drive_c") / folder_under_drive_c / "libvJoyInterface.so");
  }
  // Uses a new recorder, so earlier calls and answers are gone; emplace destroys the old
  // ScopedRunner before it builds the new one.
  void pnputil_says(std::string output) {
    recorder_ = std::make_shared<process::Recorder>();
    recorder_->on("pnputil", process::Output{0, std::move(output), {}, false});
    scoped_.emplace(recorder_);
  }
  int pnputil_runs() const {
    int runs = 0;
    for (const auto& call : recorder_->calls()) runs += call.program == "pnputil" ? 1 : 0;
    return runs;
  }
  shell::json status() { return to_json(driver_status()); }

  std::string pnputil_output_;
  // Must be declared before `scoped_`, whose initializer reads it; members are built in
  // declaration order.
  std::shared_ptr<process::Recorder> recorder_ = std::make_shared<process::Recorder>();
  std::optional<process::ScopedRunner> scoped_{std::in_place, recorder_};
};

TEST_F(DetectionTest, NothingInstalled) {
  shell::log::Capture log;
  EXPECT_EQ(
      shell::to_text(status()),
      R"({"vigem_installed":false,"hidhide_installed":false,"vjoy_installed":false,"vjoy_device_configured":false,)"
      R"("vigem_version":null,"hidhide_version":null,"vjoy_version":null})");
  // Detection logs what it finds, so an empty system must leave no line under the drivers' target.
  for (const auto& record : log.records()) EXPECT_NE(record.target, "vantorel_lib::driver_setup") << record.message;
  // pnputil is the last resort, asked once after both ViGEm keys are missing.
  ASSERT_EQ(pnputil_runs(), 1);
  EXPECT_EQ(recorder_->calls()[0].args, (std::vector<std::string>{"/enum-devices", "/class", "System"}));
}

TEST_F(DetectionTest, ViGEmBusFoundEachWay) {
  // The upper-case name matches only because detection lowers the listing before it searches for
  // "vigem". The version stays null, since it is read from the vendor key alone.
  pnputil_says("Device Description: Nefarius Virtual Gamepad Emulation Bus (VIGEMBUS)\n");
  EXPECT_EQ(status()["vigem_installed"], true);
  EXPECT_EQ(status()["vigem_version"], nullptr);

  // With both keys present, the dependency key is tested first and named in the log, while the
  // version still comes from the vendor key.
  key(kViGEmDependency);
  key(kViGEmVendor, R"({"Version": {"type": "REG_SZ", "data": "1.22.0"}})");
  shell::log::Capture log;
  const shell::json found = status();
  EXPECT_EQ(found["vigem_installed"], true);
  EXPECT_EQ(found["vigem_version"], "1.22.0");
  EXPECT_TRUE(log.contains("ViGEm found via Installer Dependencies"));
}

TEST_F(DetectionTest, VJoyThroughTheUninstallKey) {
  struct Case {
    std::string values;
    shell::json version;
    // Without a readable DisplayVersion, driver_status() calls detect_vjoy() a second time before
    // it falls back to "2.x", so the line appears twice instead of once.
    int lines;  // "vJoy found via Uninstall registry"
  };
  const Case cases[] = {
      {R"({"DisplayVersion": {"type": "REG_SZ", "data": "2.2.2.0"}})", "2.2.2.0", 1},
      {R"({})", "2.x", 2},
      {R"({"DisplayVersion": {"type": "REG_DWORD", "data": 2}})", "2.x", 2},
  };
  for (const Case& c : cases) {
    key(kVJoyKey, c.values);
    shell::log::Capture log;
    const shell::json found = status();
    EXPECT_EQ(found["vjoy_installed"], true);
    // The key proves an installation but not a device: that takes a library file, and this test
    // writes none.
    EXPECT_EQ(found["vjoy_device_configured"], false);
    EXPECT_EQ(found["vjoy_version"], c.version);
    int lines = 0;
    for (const auto& record : log.records()) lines += record.message == "vJoy found via Uninstall registry" ? 1 : 0;
    EXPECT_EQ(lines, c.lines) << c.values;
  }
}

TEST_F(DetectionTest, VJoyThroughItsLibraryFolders) {
  struct Case {
    std::string folder;
    bool installed, configured;
  };
  // The third folder counts for detection but not for a configured device; the fourth counts for
  // neither.
  const Case cases[] = {
      {"Program Files/vJoy/x64", true, true},
      {"Program Files/vJoy/x86", true, true},
      {"Program Files (x86)/vJoy/x64", true, false},
      {"Program Files (x86)/vJoy/x86", false, false},
  };
  for (const Case& c : cases) {
    // Clears the previous case's library, which would otherwise satisfy detection for the folders
    // that follow.
    fs::remove_all(root() / "drive_c");
    library(c.folder);
    const shell::json found = status();
    EXPECT_EQ(found["vjoy_installed"], c.installed) << c.folder;
    EXPECT_EQ(found["vjoy_device_configured"], c.configured) << c.folder;
    EXPECT_EQ(found["vjoy_version"], c.installed ? shell::json("2.x") : shell::json()) << c.folder;
  }
}

// A library that no backend can serve is neither installed nor configured, and the log says why.
TEST_F(DetectionTest, VJoyNeedsABackend) {
  library("Program Files/vJoy/x64");
  set("VANTOREL_VJOY_BACKEND", "uinput");
  // Access rights cannot be faked through the platform root, so the test only runs where the
  // device is not writable.
  if (::access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "this machine has a writable /dev/uinput";
  shell::log::Capture log;
  const shell::json found = status();
  EXPECT_EQ(found["vjoy_installed"], false);
  EXPECT_EQ(found["vjoy_device_configured"], false);
  EXPECT_EQ(found["vjoy_version"], nullptr);
  EXPECT_TRUE(log.contains("has no usable backend: /dev/uinput cannot be written"));
}

TEST_F(DetectionTest, HidHideThroughKeysOrItsDevice) {
  // An existing "hidhide" folder under the root stands for the control device. It proves presence
  // but gives no version.
  fs::create_directories(root() / "hidhide");
  shell::log::Capture log;
  EXPECT_EQ(status()["hidhide_installed"], true);
  EXPECT_EQ(status()["hidhide_version"], nullptr);
  EXPECT_TRUE(log.contains("HidHide confirmed via device handle"));

  // With the device gone, only the key can make HidHide count as installed. Its multi-string
  // version comes back joined by a line break.
  fs::remove_all(root() / "hidhide");
  key(kHidHideDependency, R"({"Version": {"type": "REG_MULTI_SZ", "data": ["1.5.230", "x64"]}})");
  EXPECT_EQ(status()["hidhide_installed"], true);
  EXPECT_EQ(status()["hidhide_version"], "1.5.230\nx64");
}

}  // namespace
}  // namespace vantorel::driver_setup
