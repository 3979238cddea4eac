/*
 * Checks opening a driver's download page and starting the vJoy configuration tool, with a
 * recorder in place of the process runner so that no real program opens. A test registers an
 * answer for each program that should start; leaving the rule out is how a failed start is
 * produced. Installed tools are imitated by files written under the test root.
 */
#include "driver_setup/driver_pages.hpp"
#include "platform_fixture.hpp"

#include "platform/process.hpp"

#include <gtest/gtest.h>

namespace vantorel::driver_setup {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;

class PagesTest : public platform::testing::PlatformRoot {
 protected:
  // Must stay above `scoped_`, whose initialiser uses it: members are initialised in order of
  // declaration.
  std::shared_ptr<process::Recorder> recorder_ = std::make_shared<process::Recorder>();
  process::ScopedRunner scoped_{recorder_};
};

TEST_F(PagesTest, DownloadPagesOpenInTheBrowser) {
  recorder_->on("xdg-open", process::Output{0, "", "", false});
  const std::pair<std::string, std::string> pages[] = {
      {"vjoy", "https://github.com/BrunnerInnovation/vJoy/releases/latest"},
      {"hidhide", "https://github.com/nefarius/HidHide/releases/latest"},
      {"vigem", "https://github.com/nefarius/ViGEmBus/releases/latest"},
  };
  for (const auto& [driver, url] : pages) {
    ASSERT_TRUE(open_download_page(driver)) << driver;
    EXPECT_EQ(recorder_->calls().back().program, "xdg-open");
    EXPECT_EQ(recorder_->calls().back().args, std::vector<std::string>{url});
  }
  // Names match exactly, so another case, a blank at either end or an empty name is refused.
  for (const std::string driver : {"VJoy", " vjoy", "vjoy ", ""}) {
    EXPECT_EQ(open_download_page(driver).error(), "Unknown driver: " + driver);
  }
  // Three calls from the loop above; the refused names started nothing.
  EXPECT_EQ(recorder_->calls().size(), 3u);
}

TEST_F(PagesTest, ABrowserThatCannotStartIsReported) {
  EXPECT_TRUE(open_download_page("vjoy").error().starts_with("Failed to open browser: "));
}

TEST_F(PagesTest, TheConfiguratorIsStartedFromTheFirstLocationThatExists) {
  recorder_->on("vJoyConf.exe", process::Output{0, "", "", false});
  // The rule exists but the file does not, so this error comes from the search, before any start.
  EXPECT_EQ(open_vjoy_config().error(),
            "vJoy configuration tool not found. Please ensure vJoy is installed correctly.");
  const fs::path x86 = write_file("drive_c/Program Files (x86)/vJoy/x86/vJoyConf.exe");
  ASSERT_TRUE(open_vjoy_config());
  EXPECT_EQ(recorder_->calls().back().program, x86.string());
  EXPECT_TRUE(recorder_->calls().back().args.empty());
  // Both files now exist and x64 wins although it was written later, so the search order decides.
  const fs::path x64 = write_file("drive_c/Program Files/vJoy/x64/vJoyConf.exe");
  ASSERT_TRUE(open_vjoy_config());
  EXPECT_EQ(recorder_->calls().back().program, x64.string());
}

TEST_F(PagesTest, AConfiguratorThatCannotStartIsReported) {
  write_file("drive_c/Program Files/vJoy/x86/vJoyConf.exe");
  EXPECT_TRUE(open_vjoy_config().error().starts_with("Failed to start vJoy config: "));
}

}  // namespace
}  // namespace vantorel::driver_setup
