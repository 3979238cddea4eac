/*
 * Starts outside programs for the user: the desktop's opener with a fixed release page, or the
 * first vJoy configurator found on the mapped Windows drive. Both functions search a constant
 * table, spawn at most one process and report only whether it could be started.
 */
#include "driver_setup/driver_pages.hpp"

#include "platform/paths.hpp"
#include "platform/process.hpp"

#include <string_view>
#include <system_error>

namespace vantorel::driver_setup {
namespace {

namespace fs = std::filesystem;

struct Page {
  std::string_view driver;
  std::string_view url;
};

constexpr Page kPages[] = {
    {"vjoy", "https://github.com/BrunnerInnovation/vJoy/releases/latest"},
    {"hidhide", "https://github.com/nefarius/HidHide/releases/latest"},
    {"vigem", "https://github.com/nefarius/ViGEmBus/releases/latest"},
};

// Tried in order, and the first existing one wins. Unlike library detection, this list includes
// the x86 folder under Program Files (x86).
constexpr std::string_view kConfiguratorLocations[] = {
    "C:\\Program Files\\vJoy\\x64\\vJoyConf.exe",
    "C:\\Program Files\\vJoy\\x86\\vJoyConf.exe",
    "C:\\Program Files (x86)\\vJoy\\x64\\vJoyConf.exe",
    "C:\\Program Files (x86)\\vJoy\\x86\\vJoyConf.exe",
};

}  // namespace

std::expected<void, std::string> open_download_page(const std::string& driver) {
  for (const Page& page : kPages) {
    // The comparison is case-sensitive: "vjoy" matches, while "vJoy" ends in the unknown driver
    // error. The address comes from the table, never from the caller.
    if (page.driver != driver) continue;
    // The browser is asked through the desktop's opener, with the address as one argument.
    auto started = platform::process::spawn({"xdg-open", {std::string(page.url)}, std::nullopt});
    if (!started) return std::unexpected("Failed to open browser: " + started.error().message);
    return {};
  }
  return std::unexpected("Unknown driver: " + driver);
}

std::expected<void, std::string> open_vjoy_config() {
  for (std::string_view location : kConfiguratorLocations) {
    auto tool = platform::paths::from_windows(location);
    std::error_code ec;
    // symlink_status does not follow links, so a link counts as present whatever it points to.
    // Folders that cannot be mapped are skipped.
    if (!tool || fs::symlink_status(*tool, ec).type() == fs::file_type::not_found) continue;
    auto started = platform::process::spawn({tool->string(), {}, std::nullopt});
    if (!started) return std::unexpected("Failed to start vJoy config: " + started.error().message);
    return {};
  }
  return std::unexpected("vJoy configuration tool not found. Please ensure vJoy is installed correctly.");
}

}  // namespace vantorel::driver_setup
