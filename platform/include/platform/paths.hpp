// Windows folders and paths, answered on Linux.
//
// A Windows path ("C:\Program Files\vJoy\x64") is mapped onto a drive root: `$WINEPREFIX/drive_c`
// when WINEPREFIX is set, else the folder "drive_c" under the platform root, so that programs
// installed under Wine or Proton are found where they really are. The platform root is
// `VANTOREL_PLATFORM_ROOT` (tests point it at a fixture folder), else
// `$XDG_DATA_HOME/vantorel/platform`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::paths {

namespace fs = std::filesystem;

// `$HOME`, else the password database's home folder.
fs::path home_dir();
// An XDG base folder: the variable's value when it is an absolute path, else `fallback` under
// the home folder (a relative value is ignored, as the XDG base directory rules ask).
fs::path xdg_dir(const char* variable, std::string_view fallback);
// The roaming application-data folder: `$XDG_DATA_HOME`, default ~/.local/share.
fs::path roaming_data_dir();
// The user's configuration folder: `$XDG_CONFIG_HOME`, default ~/.config.
fs::path config_dir();
// The user's cache folder: `$XDG_CACHE_HOME`, default ~/.cache.
fs::path cache_dir();
// The user profile ("USERPROFILE"): that variable when set (a Linux folder), else the home folder.
fs::path user_profile_dir();
// The user's temporary folder: `$TMPDIR`, else /tmp.
fs::path temp_dir();
// `VANTOREL_PLATFORM_ROOT`, else `$XDG_DATA_HOME/vantorel/platform`.
fs::path platform_root();
// The root under which the kernel's device folders are read (sys/class/hidraw, dev/input):
// `VANTOREL_SYSFS_ROOT` (tests point it at a fixture folder), else "/".
fs::path system_root();
// `$WINEPREFIX/drive_c`, else `<platform root>/drive_c`.
fs::path drive_root();

// The Linux path of a Windows path with a drive letter ("C:\x\y" or "c:/x/y"). Drive C is the
// drive root; Z is the Linux root (as Wine maps it); any other letter X is
// `$WINEPREFIX/dosdevices/x:` or `<platform root>/drive_x`. No result for a path without a
// drive letter ("\\?\...", "\\server\share", relative paths).
std::optional<fs::path> from_windows(std::string_view windows_path);
// The Windows form of a Linux path, as a Windows program would see it: under the drive root
// "C:\...", anywhere else "Z:\..." (Wine's view of the Linux root). Relative paths are made
// absolute against the working folder first.
std::string to_windows(const fs::path& linux_path);

// QueryDosDeviceW for a drive ("C:"): the list of its device names, each ended by a NUL and the
// list by one more ("\Device\HarddiskVolume3"), or none when there is no such drive. Every drive
// that maps onto an existing folder is a volume, numbered by its letter (C: is volume 1).
std::optional<std::u16string> query_dos_device(std::u16string_view drive);

// The running executable (/proc/self/exe), or none when the system cannot say.
std::optional<fs::path> executable_path();
// The application's resource folder: `VANTOREL_RESOURCE_DIR` when set, else the executable's
// folder; none when neither is known.
std::optional<fs::path> resource_dir();

// Steam's install folder: the first existing of `$XDG_DATA_HOME/Steam`, ~/.local/share/Steam
// and ~/.steam/steam (its canonical form); none when Steam is not installed.
std::optional<fs::path> steam_root();
// The drive_c of the Proton prefix of a Steam game: `<library>/steamapps/compatdata/<id>/pfx/drive_c`.
fs::path proton_drive_c(const fs::path& steam_library, std::string_view app_id);
// Proton's user profile for that game: `<proton drive_c>/users/steamuser`.
fs::path proton_steamuser_dir(const fs::path& steam_library, std::string_view app_id);

// "vJoyInterface.dll" -> "libvJoyInterface.so": the name our stand-in of a Windows library has.
std::string linux_library_name(std::string_view dll_name);

}  // namespace platform::paths
