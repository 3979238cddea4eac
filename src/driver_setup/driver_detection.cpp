#include "driver_setup/driver_detection.hpp"

#include "platform/hidhide.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"

#include "shell/log.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vantorel::driver_setup {
namespace {

namespace fs = std::filesystem;
using platform::registry::Hive;

constexpr std::string_view kVJoyUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{8E31F76F-74C3-47F1-9550-E041EEDC5FBB}_is1";
constexpr std::string_view kHidHideDependencyKey = "Installer\\Dependencies\\NSS.Drivers.HidHide.x64";
constexpr std::string_view kHidHideVendorKey = "SOFTWARE\\Nefarius Software Solutions e.U.\\HidHide";
constexpr std::string_view kViGEmDependencyKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Dependencies\\ViGEmBus";
constexpr std::string_view kViGEmVendorKey = "SOFTWARE\\Nefarius Software Solutions e.U.\\ViGEm Bus Driver";

// The DLL folders that detection tests, in its order; the fourth vJoy folder is not one of them.
constexpr std::string_view kVJoyLibraryFolders[] = {
    "C:\\Program Files\\vJoy\\x64",
    "C:\\Program Files\\vJoy\\x86",
    "C:\\Program Files (x86)\\vJoy\\x64",
};
constexpr std::string_view kVJoyDll = "vJoyInterface.dll";

bool key_exists(Hive hive, std::string_view subkey) { return platform::registry::open_key(hive, subkey).has_value(); }

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The library in a vJoy folder, under its Windows name or ours.
std::optional<fs::path> library_in(std::string_view windows_folder) {
  auto folder = platform::paths::from_windows(windows_folder);
  if (!folder) return std::nullopt;
  for (const fs::path& file : {*folder / kVJoyDll, *folder / platform::paths::linux_library_name(kVJoyDll)}) {
    if (entry_exists(file)) return file;
  }
  return std::nullopt;
}

// Where the loader's bare-name search looks first: beside the executable.
std::optional<fs::path> library_beside_executable() {
  auto exe = platform::paths::executable_path();
  if (!exe) return std::nullopt;
  fs::path file = exe->parent_path() / platform::paths::linux_library_name(kVJoyDll);
  if (entry_exists(file)) return file;
  return std::nullopt;
}

// As our vJoy library chooses its backend: the memory backend when named, else uinput when
// /dev/uinput is writable. Gives why no backend can serve a device, or nothing when one can.
std::optional<std::string> vjoy_backend_missing() {
  const char* chosen = std::getenv("VANTOREL_VJOY_BACKEND");
  if (chosen != nullptr && std::string_view(chosen) == "memory") return std::nullopt;
  if (::access("/dev/uinput", W_OK) == 0) return std::nullopt;
  return fmt::format("/dev/uinput cannot be written ({})", std::strerror(errno));
}

// The vJoy library where the loader would find it: the three folders in order, then beside
// the executable.
std::optional<fs::path> vjoy_library() {
  for (std::string_view folder : kVJoyLibraryFolders) {
    if (auto library = library_in(folder)) return library;
  }
  return library_beside_executable();
}

bool detect_vigem() {
  if (key_exists(Hive::local_machine, kViGEmDependencyKey)) {
    kLog.info("ViGEm found via Installer Dependencies");
    return true;
  }
  if (key_exists(Hive::local_machine, kViGEmVendorKey)) {
    kLog.info("ViGEm found via Nefarius registry");
    return true;
  }
  auto listing = platform::process::run({"pnputil", {"/enum-devices", "/class", "System"}, std::chrono::seconds(30)});
  if (!listing) return false;
  std::string text = listing->out;
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (text.find("vigem") == std::string::npos) return false;
  kLog.info("ViGEm found via pnputil");
  return true;
}

}  // namespace

shell::json to_json(const DriverStatus& status) { return shell::json_tree(status); }

bool detect_vjoy() {
  if (key_exists(Hive::local_machine, kVJoyUninstallKey)) {
    kLog.info("vJoy found via Uninstall registry");
    return true;
  }
  auto library = vjoy_library();
  if (!library) return false;
  // Without a backend the library cannot give a device: vJoy is not ready, and the log says why.
  if (auto missing = vjoy_backend_missing()) {
    kLog.warn("vJoy library at {} has no usable backend: {}", library->string(), *missing);
    return false;
  }
  kLog.info("vJoy found via DLL check at: {}", library->string());
  return true;
}

bool detect_hidhide() {
  if (key_exists(Hive::classes_root, kHidHideDependencyKey)) {
    kLog.info("HidHide found via Installer Dependencies");
    return true;
  }
  if (key_exists(Hive::local_machine, kHidHideVendorKey)) {
    kLog.info("HidHide found via Nefarius registry");
    return true;
  }
  if (platform::hidhide::Device::open().has_value()) {
    kLog.info("HidHide confirmed via device handle");
    return true;
  }
  return false;
}

DriverStatus driver_status() {
  DriverStatus status;
  status.vigem_installed = detect_vigem();
  status.hidhide_installed = detect_hidhide();
  status.vjoy_installed = detect_vjoy();
  // Only the 64-bit Program Files folders count as a configured device; on Linux also our
  // library beside the executable, which is where this program installs it. A library without
  // a backend configures nothing, so this never reads true beside a vJoy that is not installed.
  const bool library_configured =
      library_in(kVJoyLibraryFolders[0]) || library_in(kVJoyLibraryFolders[1]) || library_beside_executable();
  status.vjoy_device_configured = library_configured && !vjoy_backend_missing();
  status.vigem_version = platform::registry::read_text(Hive::local_machine, kViGEmVendorKey, "Version");
  status.hidhide_version = platform::registry::read_text(Hive::classes_root, kHidHideDependencyKey, "Version");
  status.vjoy_version = platform::registry::read_text(Hive::local_machine, kVJoyUninstallKey, "DisplayVersion");
  if (!status.vjoy_version && detect_vjoy()) status.vjoy_version = "2.x";
  return status;
}

}  // namespace vantorel::driver_setup
