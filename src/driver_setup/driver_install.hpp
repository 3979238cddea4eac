// Installing vJoy and HidHide: the installer kept among the program's resources, else a
// download whose SHA-256 must match the pinned value, run elevated and then verified.
//
// On Linux the kept installers are our own scripts: vJoy's gives the user /dev/uinput (udev rule
// and module load), HidHide's gives the user the input event nodes that hiding grabs. The
// elevated run goes through pkexec; a Windows installer is never run through a shell.
#pragma once

#include "driver_setup/driver_detection.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::driver_setup {

namespace fs = std::filesystem;

// Where one driver's installer is downloaded from. Without a pinned SHA-256 no download runs.
struct DownloadSource {
  std::string url;
  std::string file_name;              // the name the downloaded file gets
  std::optional<std::string> sha256;  // lower-case hex of the expected installer
  std::optional<fs::path> ca_file;    // certificates to trust instead of the system's (tests)
};

struct DriverInstaller {
  std::string driver;          // "vJoy", "HidHide": for the log lines
  std::string kept_file_name;  // the kept installer's name among the resources
  std::vector<std::string> args;
  DownloadSource download;
};

// The settings: built-in defaults, overridden by "downloads.json" in the resources folder
// ({"vjoy": {"url": ..., "sha256": ...}, "hidhide": {...}}).
struct InstallSettings {
  DriverInstaller vjoy;
  DriverInstaller hidhide;
  // The verification waits: after the installer, and after each failed vJoy detection.
  std::chrono::milliseconds vjoy_first_wait{5000};
  std::chrono::milliseconds vjoy_retry_wait{2000};
  std::chrono::milliseconds hidhide_wait{2000};
  std::function<void(std::chrono::milliseconds)> sleep;  // blocking wait
};

InstallSettings default_install_settings();
// The resources folder of the program: `<resource dir>/resources`, none when unknown.
std::optional<fs::path> resources_folder();
// The defaults with the resources folder's "downloads.json" applied; a file that does not parse
// is logged and ignored.
InstallSettings load_install_settings();

// The kept installer of that name next to the executable: "<exe dir>/resources", "<exe dir>",
// "<exe dir>/../resources", "<exe dir>/../../resources" (never the working folder).
std::optional<fs::path> find_local_installer(const DriverInstaller& installer);

// Downloads into a private temporary folder. Only https, and only when the body's SHA-256 is
// the pinned one. Returns the file's path.
std::expected<fs::path, std::string> download_installer(const DownloadSource& source);
// Removes a downloaded installer and its private folder.
void remove_download(const fs::path& file);

enum class InstallerOutcome { completed, restart_required };
std::expected<InstallerOutcome, std::string> run_installer_elevated(const fs::path& installer,
                                                                    const std::vector<std::string>& args);

std::expected<void, std::string> install_vjoy(const std::optional<fs::path>& resource_path,
                                              const InstallSettings& settings);
std::expected<void, std::string> install_hidhide(const InstallSettings& settings);
std::expected<DriverStatus, std::string> install_all(const std::optional<fs::path>& resource_path,
                                                     const InstallSettings& settings);

inline constexpr std::string_view kRestartRequired =
    "RESTART_REQUIRED: vJoy installed but requires a system restart to complete setup.";

// The elevated run's program, pkexec, is not installed: what the user can do about it.
inline constexpr std::string_view kNoElevationTool =
    "Failed to run installer: pkexec is not installed, and it is needed to ask for the administrator's "
    "password. Install the package \"pkexec\" (part of polkit), then try again.";

}  // namespace vantorel::driver_setup
