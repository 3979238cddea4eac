/*
 * Picks an installer for a driver, runs it elevated and then asks detection whether the driver is
 * really there. Settings start as built-in defaults and take download overrides from
 * "downloads.json". Each install function goes through choose(), run_installer_elevated() and a
 * wait before detecting, because a good exit code alone does not count as installed. Errors travel
 * up as text through VANTOREL_TRY, which leaves the function at the first failure, so later steps
 * can rely on the earlier ones.
 */
#include "driver_setup/driver_install.hpp"

#include "platform/paths.hpp"
#include "platform/process.hpp"

#include "shell/log.hpp"
#include "shell/try.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace vantorel::driver_setup {
namespace {

// What installers answer when they succeeded but the system must restart first: Windows
// installers' 3010 and 1641, and the same codes as an exit status of 8 bits (194, 105), which is
// all a Linux installer can return.
bool restart_code(int code) { return code == 3010 || code == 1641 || code == (3010 & 0xFF) || code == (1641 & 0xFF); }

// The error_code overload does not throw: a path that cannot be examined counts as absent, and the
// search moves on.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The opening bracket makes the size 1, so only later entries get a comma: a and b give ["a",
// "b"], and an empty list gives [].
std::string quoted_paths(const std::vector<fs::path>& paths) {
  std::string out = "[";
  for (const fs::path& path : paths) out += (out.size() > 1 ? ", \"" : "\"") + path.string() + "\"";
  return out + "]";
}

// Overrides field by field. A missing or non-string "url" keeps the default, and a missing
// "sha256" keeps the present pin, but a "sha256" that is there and not a string, such as null,
// clears the pin, and without a pin no download runs.
void apply_download_setting(const shell::json& entry, DownloadSource& source) {
  if (!entry.is_object()) return;
  if (entry.contains("url") && entry["url"].is_string()) source.url = entry["url"].get<std::string>();
  if (entry.contains("sha256")) {
    source.sha256 = entry["sha256"].is_string() ? std::optional(entry["sha256"].get<std::string>()) : std::nullopt;
  }
}

// `downloaded` tells the install functions whether the file is a temporary one to remove; a kept
// installer must stay in place for the next run.
struct ChosenInstaller {
  fs::path path;
  bool downloaded = false;
};

// The kept installer: the resource path when it exists, else the look-up, else a download.
std::expected<ChosenInstaller, std::string> choose(const DriverInstaller& installer,
                                                   const std::optional<fs::path>& resource_path) {
  if (resource_path && path_exists(*resource_path)) {
    kLog.info("Using the installer from the resource folder: \"{}\"", resource_path->string());
    return ChosenInstaller{*resource_path, false};
  }
  if (auto found = find_local_installer(installer)) {
    // Only the wording differs: "fallback" means a resource path was given but nothing exists
    // there.
    if (resource_path) {
      kLog.info("Using bundled {} installer (fallback)", installer.driver);
    } else {
      kLog.info("Using bundled {} installer", installer.driver);
    }
    return ChosenInstaller{*found, false};
  }
  kLog.info("Bundled installer not found, downloading...");
  auto downloaded = VANTOREL_TRY(download_installer(installer.download));
  return ChosenInstaller{downloaded, true};
}

// A caller that sets `sleep` takes over every verification wait; otherwise the calling thread
// blocks.
void wait(const InstallSettings& settings, std::chrono::milliseconds duration) {
  if (settings.sleep) {
    settings.sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

}  // namespace

// Neither download source has a pinned SHA-256 here, so with these defaults alone only a kept
// installer can be used. A download becomes possible once "downloads.json" supplies the hash.
InstallSettings default_install_settings() {
  InstallSettings settings;
  settings.vjoy = {
      "vJoy",
      "vjoy_setup.sh",
      {"/SILENT"},
      {"https://github.com/BrunnerInnovation/vJoy/releases/download/v2.2.2.0/vJoySetup_v2.2.2.0_Win10_Win11.exe",
       "vJoySetup_v2.2.2.0.exe", std::nullopt, std::nullopt},
  };
  settings.hidhide = {
      "HidHide",
      "hidhide_setup.sh",
      {"/quiet", "/norestart"},
      {"https://github.com/nefarius/HidHide/releases/download/v1.5.230.0/HidHide_1.5.230_x64.exe", "HidHide_Setup.exe",
       std::nullopt, std::nullopt},
  };
  return settings;
}

std::optional<fs::path> resources_folder() {
  auto dir = platform::paths::resource_dir();
  if (!dir) return std::nullopt;
  return *dir / "resources";
}

// Always returns usable settings: an unknown folder or unreadable file gives the defaults
// silently, and bad JSON gives them with a log line.
InstallSettings load_install_settings() {
  InstallSettings settings = default_install_settings();
  auto folder = resources_folder();
  if (!folder) return settings;
  std::ifstream in(*folder / "downloads.json", std::ios::binary);
  if (!in) return settings;
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = shell::parse_json(text.str());
  if (!parsed || !parsed->is_object()) {
    kLog.info("Ignoring \"{}\": it is not a JSON object", (*folder / "downloads.json").string());
    return settings;
  }
  // Only the download part can be overridden; the arguments and the kept file name stay built in,
  // so the file cannot change how an installer is run.
  if (parsed->contains("vjoy")) apply_download_setting((*parsed)["vjoy"], settings.vjoy.download);
  if (parsed->contains("hidhide")) apply_download_setting((*parsed)["hidhide"], settings.hidhide.download);
  return settings;
}

std::optional<fs::path> find_local_installer(const DriverInstaller& installer) {
  auto exe = platform::paths::executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  const fs::path dir = exe->parent_path();
  kLog.info("Looking for bundled {} installer...", installer.driver);
  kLog.info("Exe path: \"{}\"", exe->string());
  kLog.info("Exe dir: \"{}\"", dir.string());
  // Never the working folder: whoever chose it could put an installer there that would run
  // with administrator rights.
  const std::vector<fs::path> candidates = {
      dir / "resources" / installer.kept_file_name,
      dir / installer.kept_file_name,
      dir / ".." / "resources" / installer.kept_file_name,
      dir / ".." / ".." / "resources" / installer.kept_file_name,
  };
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    // canonical() resolves ".." and symbolic links and fails when the file is missing, so an error
    // just means trying the next candidate. From /opt/app/bin, the third candidate becomes
    // /opt/app/resources/vjoy_setup.sh.
    const fs::path canonical = fs::canonical(candidate, ec);
    if (!ec && path_exists(canonical)) {
      kLog.info("Found bundled {} at: \"{}\"", installer.driver, canonical.string());
      return canonical;
    }
  }
  kLog.info("Bundled {} not found, checked paths: {}", installer.driver, quoted_paths(candidates));
  return std::nullopt;
}

std::expected<InstallerOutcome, std::string> run_installer_elevated(const fs::path& installer,
                                                                    const std::vector<std::string>& args) {
  kLog.info("Running installer with elevation: \"{}\"", installer.string());
  // pkexec takes the program and its arguments as argv; nothing is parsed by a shell.
  std::error_code ec;
  // An absolute path keeps its meaning whatever directory the elevated process starts in; if it
  // cannot be formed, the path is passed on as given.
  const fs::path absolute = fs::absolute(installer, ec);
  auto result = platform::process::run_elevated({ec ? installer.string() : absolute.string(), args, std::nullopt});
  if (!result) {
    // pkexec asks for the administrator's password; without it nothing can install a driver.
    if (result.error().code == ENOENT) return std::unexpected(std::string(kNoElevationTool));
    return std::unexpected("Failed to run installer: " + result.error().message);
  }
  if (result->exit_code == 0) {
    kLog.info("Installer completed successfully");
    return InstallerOutcome::completed;
  }
  // Tested before the restart codes and the general failure, so that a refused password prompt is
  // reported as the user's choice. Both spellings are searched in the error output, in lower case
  // only.
  if (platform::process::elevation_cancelled(*result) || result->err.find("canceled") != std::string::npos ||
      result->err.find("cancelled") != std::string::npos) {
    return std::unexpected("Installation cancelled by user");
  }
  if (restart_code(result->exit_code)) {
    kLog.info("Installer completed, a restart is required (exit code {})", result->exit_code);
    return InstallerOutcome::restart_required;
  }
  // The installer's own words when it said anything; the exit code only stands in for silence.
  if (!result->err.empty()) return std::unexpected("Installer failed: " + result->err);
  // Reached only when the error output is empty; a negative code is no real exit status, so the
  // number is left out of the message.
  if (result->exit_code < 0)
    return std::unexpected(std::string("Installer failed: the installer did not end normally"));
  return std::unexpected(fmt::format("Installer failed: exit code {}", result->exit_code));
}

// Success means that detect_vjoy() saw the driver afterwards. A restart code skips the waiting,
// since the driver cannot be expected before the restart.
std::expected<void, std::string> install_vjoy(const std::optional<fs::path>& resource_path,
                                              const InstallSettings& settings) {
  auto installer = VANTOREL_TRY(choose(settings.vjoy, resource_path));
  auto outcome = VANTOREL_TRY(run_installer_elevated(installer.path, settings.vjoy.args));
  if (installer.downloaded) remove_download(installer.path);
  if (outcome == InstallerOutcome::restart_required) return std::unexpected(std::string(kRestartRequired));
  wait(settings, settings.vjoy_first_wait);
  // With the default waits, detection runs about 5, 7 and 9 seconds after the installer ends, and
  // a failure is reported after about 11 (5 + 3 × 2). The first success ends the loop at once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (detect_vjoy()) {
      kLog.info("vJoy installation verified successfully");
      return {};
    }
    wait(settings, settings.vjoy_retry_wait);
  }
  // An installer that succeeded without a detectable driver gives the same text as a restart code,
  // so callers handle both alike.
  return std::unexpected(std::string(kRestartRequired));
}

std::expected<void, std::string> install_hidhide(const InstallSettings& settings) {
  const std::optional<fs::path> resource =
      resources_folder() ? std::optional(*resources_folder() / settings.hidhide.kept_file_name) : std::nullopt;
  auto installer = VANTOREL_TRY(choose(settings.hidhide, resource));
  // Only an error stops here. The outcome is not kept, so a restart code goes on to the same wait
  // and detection as a plain success.
  VANTOREL_TRY(run_installer_elevated(installer.path, settings.hidhide.args));
  if (installer.downloaded) remove_download(installer.path);
  wait(settings, settings.hidhide_wait);
  if (detect_hidhide()) return {};
  return std::unexpected("HidHide installation could not be verified. A system restart may be required.");
}

// Installs only what the first status shows as absent, so a repeated call skips drivers already
// detected. vJoy goes first, and its failure, including the restart message, returns before
// HidHide is tried. `resource_path` serves vJoy alone.
std::expected<DriverStatus, std::string> install_all(const std::optional<fs::path>& resource_path,
                                                     const InstallSettings& settings) {
  const DriverStatus before = driver_status();
  if (!before.vjoy_installed) {
    VANTOREL_TRY(install_vjoy(resource_path, settings));
  }
  if (!before.hidhide_installed) {
    VANTOREL_TRY(install_hidhide(settings));
  }
  // Read again rather than reusing `before`, which still describes the state ahead of the
  // installs.
  return driver_status();
}

}  // namespace vantorel::driver_setup
