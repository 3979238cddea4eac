/*
 * Exercises finding, downloading, running and verifying driver installers without installing
 * anything. The fixture puts a recorder in place of the process runner, and its scripted `pkexec`
 * answer notes what it was given and creates the files by which a driver is recognised. Sleeping
 * is replaced by a function that records each wait and can make vJoy's library appear, so
 * verification delays cost no time. Downloads come from a local https server whose certificate is
 * passed along as the CA. A scenario sets its answers first, calls the install function, then
 * compares the result, the waits and the recorded runs.
 */
#include "digest/sha256.hpp"
#include "driver_setup/driver_install.hpp"
#include "https_server.hpp"
#include "platform_fixture.hpp"

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "shell/log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vantorel::driver_setup {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;
using namespace std::chrono_literals;

constexpr const char* kInstallerBody = "#!/bin/sh\necho installing\n";

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened reads
// as an empty string.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class InstallTest : public platform::testing::PlatformRoot {
 protected:
  void SetUp() override {
    PlatformRoot::SetUp();
    set("VANTOREL_VJOY_BACKEND", "memory");
    set("VANTOREL_RESOURCE_DIR", (root() / "app").string());
    settings_ = default_install_settings();
    // Names that no build folder holds, so that the look-up finds nothing unless a test says so.
    settings_.vjoy.kept_file_name = "absent-vjoy-installer.sh";
    settings_.hidhide.kept_file_name = "absent-hidhide-installer.sh";
    // Notes the wait instead of taking it. The library appears in the wait that brings the count
    // up to `vjoy_visible_after_`, provided a /SILENT run succeeded: with 0 or 1 that is the first
    // wait, with 2 the second.
    settings_.sleep = [this](std::chrono::milliseconds d) {
      waits_.push_back(d);
      if (vjoy_installed_by_run_ && static_cast<int>(waits_.size()) >= vjoy_visible_after_) {
        write_file("drive_c/Program Files/vJoy/x64/libvJoyInterface.so");
      }
    };
    fresh_recorder();
  }

  // A recorder of its own for each scenario: the first matching rule answers.
  void fresh_recorder() {
    // The old scope ends before its recorder is replaced, so two overrides never overlap.
    scoped_.reset();
    recorder_ = std::make_shared<process::Recorder>();
    recorder_->on("pnputil", process::Output{0, "", "", false});
    scoped_.emplace(recorder_);
  }

  // pkexec answers with `exit_code`; a successful run installs its driver: HidHide's device at
  // once, vJoy's library once `visible_after` verification waits have passed.
  void pkexec_answers(int exit_code, std::string err = {}, int visible_after = 0) {
    // Drops earlier rules and calls, so elevated_runs() counts from here. `waits_` and the
    // `installer` vectors are not cleared; a test with several scenarios has to do that itself
    // where it matters.
    fresh_recorder();
    vjoy_visible_after_ = visible_after;
    vjoy_installed_by_run_ = false;
    // The answer runs after this function has returned, hence the captures by value.
    recorder_->on("pkexec",
                  process::Recorder::Answer(
                      [=, this](const process::Command& command) -> std::expected<process::Output, process::Error> {
                        // The body and the folder's permissions are read during the run, because a
                        // downloaded installer is deleted after a success and could not be
                        // inspected later.
                        installers_.push_back(command.args.at(0));
                        installer_bodies_.push_back(read(command.args.at(0)));
                        folder_perms_.push_back(fs::status(fs::path(command.args.at(0)).parent_path()).permissions() &
                                                fs::perms::all);
                        const std::string first_arg = command.args.size() > 1 ? command.args[1] : "";
                        // The first argument tells the drivers apart. vJoy only raises a flag
                        // here, and the sleep function creates its library later; HidHide's folder
                        // is created right away.
                        if (exit_code == 0 && first_arg == "/SILENT") vjoy_installed_by_run_ = true;
                        if (exit_code == 0 && first_arg == "/quiet") fs::create_directories(root() / "hidhide");
                        return process::Output{exit_code, "", err, false};
                      }));
  }

  // Both drivers get the same address and hash, so a test can use either. `server_ca_` is copied
  // here and must be set before the call.
  void pin(const std::string& url, std::string_view body) {
    settings_.vjoy.download = {url, "vJoySetup_v2.2.2.0.exe", sha256_hex(body), server_ca_};
    settings_.hidhide.download = {url, "HidHide_Setup.exe", sha256_hex(body), server_ca_};
  }

  // Arguments are joined with single spaces, so a path containing a space cannot be told from two
  // arguments; compare `args` directly where that matters.
  std::vector<std::string> elevated_runs() const {
    std::vector<std::string> runs;
    for (const auto& call : recorder_->calls()) {
      if (call.program == "pkexec") runs.push_back(fmt::format("{}", fmt::join(call.args, " ")));
    }
    return runs;
  }

  InstallSettings settings_;
  std::vector<std::chrono::milliseconds> waits_;
  std::vector<std::string> installers_;
  std::vector<std::string> installer_bodies_;
  std::vector<fs::perms> folder_perms_;
  int vjoy_visible_after_ = 0;
  bool vjoy_installed_by_run_ = false;
  // Empty until a test starts a server and stores its certificate path.
  std::optional<fs::path> server_ca_;
  std::shared_ptr<process::Recorder> recorder_;
  // Declared after `recorder_`, so it is destroyed first and the override ends while the fixture
  // still holds the recorder.
  std::optional<process::ScopedRunner> scoped_;
};

TEST_F(InstallTest, TheResourcePathIsUsedAndKept) {
  // The space and the apostrophe would split or break the path if it were pasted into a shell
  // command line.
  const fs::path kept = write_file("app/resources/vjoy's setup.sh", kInstallerBody);
  pkexec_answers(0);
  shell::log::Capture log;
  ASSERT_TRUE(install_vjoy(kept, settings_));
  // The path reaches pkexec as one argument, apostrophe and all.
  EXPECT_EQ(recorder_->calls().back().args, (std::vector<std::string>{kept.string(), "/SILENT"}));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(log.contains("Looking for bundled vJoy installer..."));
  EXPECT_TRUE(log.contains("vJoy installation verified successfully"));
  // The library appears during the first wait, so no further 2000 ms wait follows.
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{5000ms}));
}

TEST_F(InstallTest, TheLookUpFindsTheKeptInstallerBesideTheExecutable) {
  // The build copies the kept installers into the resources folder beside the program.
  settings_.vjoy.kept_file_name = "vjoy_setup.sh";
  pkexec_answers(0);
  shell::log::Capture log;
  ASSERT_TRUE(install_vjoy(std::nullopt, settings_));
  EXPECT_TRUE(log.contains("Using bundled vJoy installer"));
  EXPECT_TRUE(log.contains("Found bundled vJoy at: "));
  ASSERT_EQ(installers_.size(), 1u);
  // A path equal to its canonical form has no symbolic link or ".." left in it.
  EXPECT_EQ(fs::path(installers_[0]), fs::canonical(installers_[0]));
  // `kInstallerBody` does not contain "uinput", so a match shows that the script from the build
  // was run and not a test file.
  EXPECT_NE(installer_bodies_[0].find("uinput"), std::string::npos);
}

TEST_F(InstallTest, NoKeptInstallerMeansADownload) {
  testing::HttpsServer server({{"/vjoy.exe", {200, kInstallerBody, {}}}}, root());
  // Has to come before pin(), which copies the CA path into both download sources.
  server_ca_ = server.ca_file();
  pin(server.url("/vjoy.exe"), kInstallerBody);
  pkexec_answers(0);
  shell::log::Capture log;
  // The given path does not exist and the look-up name from SetUp matches nothing, so both local
  // sources fail before the download starts.
  ASSERT_TRUE(install_vjoy(root() / "app/resources/missing.sh", settings_));
  EXPECT_TRUE(log.contains("Bundled vJoy not found, checked paths: "));
  EXPECT_TRUE(log.contains("Bundled installer not found, downloading..."));
  ASSERT_EQ(installer_bodies_, std::vector<std::string>{kInstallerBody});
  EXPECT_EQ(fs::path(installers_[0]).filename(), "vJoySetup_v2.2.2.0.exe");
  // Mode 0700 as seen during the run: no other user could replace the installer before it was
  // started with raised rights.
  EXPECT_EQ(folder_perms_, std::vector<fs::perms>{fs::perms::owner_all});
  // Deleted after the successful run, with its private folder.
  EXPECT_FALSE(fs::exists(installers_[0]));
  EXPECT_FALSE(fs::exists(fs::path(installers_[0]).parent_path()));
}

TEST_F(InstallTest, DownloadsAreRefusedUnlessSafe) {
  testing::HttpsServer server({{"/ok.exe", {200, kInstallerBody, {}}}, {"/moved.exe", {302, "", "/ok.exe"}}}, root());
  struct Case {
    DownloadSource source;
    std::string error;  // empty: succeeds
  };
  const std::string pinned = sha256_hex(kInstallerBody);
  // The redirect case succeeds with the hash of "/ok.exe", so the pin applies to the body finally
  // received, not to the 302 answer. The file name with "../" is refused although its address,
  // hash and CA are all valid.
  const Case cases[] = {
      {{server.url("/ok.exe"), "a.exe", std::nullopt, server.ca_file()},
       "Download refused: no SHA-256 is pinned for " + server.url("/ok.exe") +
           " (set \"sha256\" for this driver in downloads.json)"},
      {{server.url("/ok.exe"), "a.exe", sha256_hex("other"), server.ca_file()},
       "Download refused: the installer's SHA-256 is " + pinned + ", the pinned value is " + sha256_hex("other")},
      {{server.url("/missing.exe"), "a.exe", pinned, server.ca_file()}, "Download failed with status: 404 Not Found"},
      {{"http://127.0.0.1:1/a.exe", "a.exe", pinned, std::nullopt},
       "Download refused: only https addresses are allowed, not http://127.0.0.1:1/a.exe"},
      {{server.url("/ok.exe"), "a.exe", pinned, std::nullopt}, "Download failed: "},  // the test CA is not trusted
      {{server.url("/moved.exe"), "b.exe", pinned, server.ca_file()}, ""},
      {{server.url("/ok.exe"), "../escape.exe", pinned, server.ca_file()},
       "Failed to create file: invalid file name ../escape.exe"},
  };
  for (const Case& c : cases) {
    auto result = download_installer(c.source);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read(*result), kInstallerBody);
      // The successful download has to be removed by hand, or the check for an empty folder at the
      // end would fail.
      remove_download(*result);
    } else {
      ASSERT_FALSE(result) << c.source.url;
      // Only the start is compared, because the text after "Download failed: " comes from the
      // failed connection and is not fixed.
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    }
  }
  // Nothing was left in the temporary folder by the refused downloads.
  EXPECT_TRUE(fs::is_empty(root() / "tmp"));
}

TEST_F(InstallTest, TheInstallersOutcomeDecides) {
  struct Case {
    int exit_code;
    std::string err;
    std::string error;  // empty: success
    std::size_t waits;
  };
  // Exit code 126 alone means cancelled, whereas code 1 needs the right words: "Operation
  // cancelled" counts, "Canceled" is passed on as a failure. Non-empty error text is reported
  // unchanged, and the exit code is named only when there is none. A required restart also comes
  // back as an error, not as success.
  const Case cases[] = {
      {126, "", "Installation cancelled by user", 0},
      {1, "Operation cancelled\n", "Installation cancelled by user", 0},
      {1, "Canceled", "Installer failed: Canceled", 0},
      {5, "Start-Process : This command cannot be run.\nAt line:1 char:1\n",
       "Installer failed: Start-Process : This command cannot be run.\nAt line:1 char:1\n", 0},
      {2, "", "Installer failed: exit code 2", 0},
      {3010, "", std::string(kRestartRequired), 0},
      {1641, "", std::string(kRestartRequired), 0},
      {194, "", std::string(kRestartRequired), 0},
  };
  const fs::path kept = write_file("app/resources/setup.sh", kInstallerBody);
  for (const Case& c : cases) {
    // pkexec_answers() leaves the waits alone. Each case expects 0 of them, as a non-zero exit
    // code ends the installation before verification.
    waits_.clear();
    pkexec_answers(c.exit_code, c.err);
    auto result = install_vjoy(kept, settings_);
    ASSERT_FALSE(result) << c.exit_code;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(waits_.size(), c.waits);
  }
}

TEST_F(InstallTest, ACancelledDownloadedInstallerStays) {
  testing::HttpsServer server({{"/h.exe", {200, kInstallerBody, {}}}}, root());
  server_ca_ = server.ca_file();
  pin(server.url("/h.exe"), kInstallerBody);
  pkexec_answers(126);
  EXPECT_EQ(install_hidhide(settings_).error(), "Installation cancelled by user");
  ASSERT_EQ(installers_.size(), 1u);
  EXPECT_EQ(fs::path(installers_[0]).filename(), "HidHide_Setup.exe");
  // Unlike after a success, the file is still there, so a cancelled installation does not discard
  // the download.
  EXPECT_TRUE(fs::exists(installers_[0]));
}

TEST_F(InstallTest, VJoyIsVerifiedWithWaits) {
  const fs::path kept = write_file("app/resources/setup.sh", kInstallerBody);
  // The library becomes visible in the second wait: one check fails after 5000 ms and the next
  // succeeds 2000 ms later.
  pkexec_answers(0, "", 2);
  ASSERT_TRUE(install_vjoy(kept, settings_));
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{5000ms, 2000ms}));

  // Removes the library left by the first scenario. The waits are cleared as well, since their
  // number decides when it appears again.
  fs::remove_all(root() / "drive_c");
  waits_.clear();
  // 100 waits are never reached: verification gives up after 5000 + 3 * 2000 = 11000 ms and asks
  // for a restart.
  pkexec_answers(0, "", 100);
  EXPECT_EQ(install_vjoy(kept, settings_).error(), kRestartRequired);
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{5000ms, 2000ms, 2000ms, 2000ms}));
}

TEST_F(InstallTest, AMissingElevationToolFailsTheRun) {
  // No pkexec rule is registered here, only the pnputil one from SetUp, so the elevated command
  // gets no scripted answer.
  const fs::path kept = write_file("app/resources/setup.sh", kInstallerBody);
  // Said in words a user can act on, not as the system's "pkexec: No such file or directory".
  EXPECT_EQ(install_vjoy(kept, settings_).error(), kNoElevationTool);
}

TEST_F(InstallTest, HidHideUsesItsKeptInstallerAndIsVerified) {
  // The file takes the name that SetUp chose to be absent, so the look-up now succeeds and no
  // server is needed.
  write_file("app/resources/absent-hidhide-installer.sh", kInstallerBody);
  pkexec_answers(0);
  ASSERT_TRUE(install_hidhide(settings_));
  EXPECT_EQ(elevated_runs(), std::vector<std::string>{(root() / "app/resources/absent-hidhide-installer.sh").string() +
                                                      " /quiet /norestart"});
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{2000ms}));

  // The installer ran but the device did not appear.
  fs::remove_all(root() / "hidhide");
  // A plain answer is used in place of pkexec_answers(0), which would create the device's folder
  // again.
  fresh_recorder();
  recorder_->on("pkexec", process::Output{0, "", "", false});
  EXPECT_EQ(install_hidhide(settings_).error(),
            "HidHide installation could not be verified. A system restart may be required.");
}

TEST_F(InstallTest, InstallAllGoesVJoyFirstAndSkipsWhatIsPresent) {
  const fs::path kept = write_file("app/resources/vjoy.sh", kInstallerBody);
  write_file("app/resources/absent-hidhide-installer.sh", kInstallerBody);

  // vJoy needs a restart: HidHide is not attempted.
  pkexec_answers(3010);
  EXPECT_EQ(install_all(kept, settings_).error(), kRestartRequired);
  // The single run is vJoy's; a second one would mean that HidHide was tried despite the pending
  // restart.
  EXPECT_EQ(elevated_runs().size(), 1u);

  // vJoy present, HidHide missing: only HidHide runs.
  write_file("drive_c/Program Files/vJoy/x64/libvJoyInterface.so");
  // Starts a new recorder, so the count of one below is HidHide's run alone.
  pkexec_answers(0);
  auto status = install_all(kept, settings_);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->hidhide_installed && status->vjoy_installed);
  ASSERT_EQ(elevated_runs().size(), 1u);
  EXPECT_TRUE(elevated_runs()[0].ends_with("/quiet /norestart"));

  // Everything present: nothing runs.
  ASSERT_TRUE(install_all(kept, settings_));
  // The recorder is still the same, so the 1 is the earlier HidHide run and this call added none.
  EXPECT_EQ(elevated_runs().size(), 1u);
}

TEST_F(InstallTest, TheKeptInstallersAreValidScripts) {
  // Points at the real build output beside the test program, not at the temporary root.
  const fs::path resources = platform::paths::executable_path()->parent_path() / ".." / "resources";
  for (const char* script : {"vjoy_setup.sh", "hidhide_setup.sh"}) {
    ASSERT_TRUE(fs::exists(resources / script)) << script;
    EXPECT_EQ(fs::status(resources / script).permissions() & fs::perms::owner_exec, fs::perms::owner_exec) << script;
    // Uses the real runner, past the recorder. `sh -n` parses a script without executing it, so
    // nothing gets installed.
    auto checked =
        process::system_runner()->run({"sh", {"-n", (resources / script).string()}, std::chrono::seconds(10)});
    ASSERT_TRUE(checked) << script;
    EXPECT_EQ(checked->exit_code, 0) << script << ": " << checked->err;
  }
}

TEST_F(InstallTest, DownloadSettingsComeFromTheResourcesFolder) {
  // The "hidhide" entry is a number where an object belongs, so its default stays, while the valid
  // "vjoy" entry beside it is still taken over. The hash is kept as written.
  write_file("app/resources/downloads.json",
             R"({"vjoy": {"url": "https://example.invalid/v.exe", "sha256": "AB"}, "hidhide": 5})");
  const InstallSettings loaded = load_install_settings();
  EXPECT_EQ(loaded.vjoy.download.url, "https://example.invalid/v.exe");
  EXPECT_EQ(loaded.vjoy.download.sha256, "AB");
  EXPECT_EQ(loaded.hidhide.download.url, default_install_settings().hidhide.download.url);
  // No hash is pinned by default, so a vJoy download is refused until downloads.json supplies one.
  EXPECT_EQ(default_install_settings().vjoy.download.sha256, std::nullopt);
}

}  // namespace
}  // namespace vantorel::driver_setup
