/*
 * Finds the program's folders from environment variables and their defaults, and translates paths
 * between Windows and Linux forms. from_windows() picks a folder by drive letter and then matches
 * one name at a time; to_windows() goes back, with C: for what lies under drive_root() and Z: for
 * the rest. A Wine prefix, when named, replaces the platform root as the home of the drives other
 * than Z:.
 */
#include "platform/paths.hpp"
#include "platform/utf16.hpp"

#include <cctype>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace platform::paths {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so callers fall back to their defaults.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Windows names are case-insensitive, Linux names are not: take the entry of `dir` whose name
// matches `name` without regard to ASCII case when there is no exact one (as Wine does).
fs::path child(const fs::path& dir, const std::string& name) {
  fs::path exact = dir / name;
  std::error_code ec;
  // symlink_status() does not follow links, so a dangling link of the exact name counts as found.
  if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found) return exact;
  // When `dir` is missing or unreadable the loop does not start and the exact path is returned, so
  // a file yet to be made still gets a path.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (equal_ignoring_ascii_case(it->path().filename().string(), name)) return it->path();
  }
  return exact;
}

fs::path drive_folder(char letter) {
  letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  if (letter == 'c') return drive_root();
  if (letter == 'z') return "/";
  if (auto prefix = env("WINEPREFIX")) return fs::path(*prefix) / "dosdevices" / std::string{letter, ':'};
  return platform_root() / (std::string("drive_") + letter);
}

}  // namespace

fs::path roaming_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

fs::path config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

fs::path user_profile_dir() {
  if (auto profile = env("USERPROFILE")) return *profile;
  return home_dir();
}

fs::path temp_dir() {
  if (auto tmp = env("TMPDIR")) return *tmp;
  return "/tmp";
}

fs::path platform_root() {
  if (auto root = env("VANTOREL_PLATFORM_ROOT")) return *root;
  return roaming_data_dir() / "vantorel" / "platform";
}

fs::path system_root() {
  if (auto root = env("VANTOREL_SYSFS_ROOT")) return *root;
  return "/";
}

fs::path drive_root() {
  if (auto prefix = env("WINEPREFIX")) return fs::path(*prefix) / "drive_c";
  return platform_root() / "drive_c";
}

std::optional<fs::path> from_windows(std::string_view windows_path) {
  // Network and "\\?\" paths do not start with a letter and a colon, and are refused.
  if (windows_path.size() < 2 || windows_path[1] != ':' || !std::isalpha(static_cast<unsigned char>(windows_path[0]))) {
    return std::nullopt;
  }
  fs::path result = drive_folder(windows_path[0]);
  for (const std::string& part : split_names(windows_path.substr(2), "\\/")) result = child(result, part);
  return result;
}

std::string to_windows(const fs::path& linux_path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(linux_path, ec);
  if (ec) absolute = linux_path;
  absolute = absolute.lexically_normal();
  const fs::path drive = fs::absolute(drive_root(), ec).lexically_normal();
  const fs::path relative = absolute.lexically_relative(drive);
  // Compared name by name, so a neighbour such as drive_c2 gives "../drive_c2" and goes to Z:. The
  // drive folder itself gives ".", which the loop skips.
  const bool on_drive_c = !relative.empty() && *relative.begin() != "..";
  std::string out = on_drive_c ? "C:" : "Z:";
  for (const fs::path& part : on_drive_c ? relative : absolute.relative_path()) {
    if (part.empty() || part == ".") continue;
    out.push_back('\\');
    out.append(part.string());
  }
  // "C:" alone would mean the drive's current folder, so a root takes the backslash.
  if (out.size() == 2) out.push_back('\\');
  return out;
}

std::optional<std::u16string> query_dos_device(std::u16string_view drive) {
  // The order matters: the length guards drive[1], and the 0x7F limit keeps isalpha() within the
  // values it is defined for.
  if (drive.size() != 2 || drive[1] != u':' || drive[0] > 0x7F || !std::isalpha(static_cast<int>(drive[0]))) {
    return std::nullopt;
  }
  const char letter = static_cast<char>(std::toupper(static_cast<int>(drive[0])));
  std::error_code ec;
  if (!fs::is_directory(drive_folder(letter), ec)) return std::nullopt;
  std::u16string name = u"\\Device\\HarddiskVolume";
  // C is 1 and Z is 24; A and B come after them, as 25 and 26.
  for (char digit : std::to_string(letter - 'C' + 1 + (letter < 'C' ? 26 : 0)))
    name.push_back(static_cast<char16_t>(digit));
  // Both terminators count in the length, so "C:" gives 25 characters.
  name.push_back(u'\0');
  name.push_back(u'\0');
  return name;
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<fs::path> resource_dir() {
  if (auto dir = env("VANTOREL_RESOURCE_DIR")) return fs::path(*dir);
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::optional<fs::path> steam_root() {
  std::vector<fs::path> candidates;
  candidates.push_back(roaming_data_dir() / "Steam");
  if (auto usual = home_dir() / ".local" / "share" / "Steam"; usual != candidates.front()) candidates.push_back(usual);
  candidates.push_back(home_dir() / ".steam" / "steam");
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (!fs::is_directory(candidate, ec)) continue;
    // A candidate can be a link: callers get the real folder, or the path as tried when resolving
    // it fails.
    fs::path canonical = fs::canonical(candidate, ec);
    return ec ? candidate : canonical;
  }
  return std::nullopt;
}

fs::path proton_drive_c(const fs::path& steam_library, std::string_view app_id) {
  return steam_library / "steamapps" / "compatdata" / std::string(app_id) / "pfx" / "drive_c";
}

fs::path proton_steamuser_dir(const fs::path& steam_library, std::string_view app_id) {
  return proton_drive_c(steam_library, app_id) / "users" / "steamuser";
}

std::string linux_library_name(std::string_view dll_name) {
  std::string_view stem = dll_name;
  // The suffix is matched in any letter case, so "VJOY.DLL" becomes "libVJOY.so"; a name that is
  // just ".dll" keeps it.
  if (stem.size() > 4 && equal_ignoring_ascii_case(stem.substr(stem.size() - 4), ".dll")) stem.remove_suffix(4);
  return "lib" + std::string(stem) + ".so";
}

}  // namespace platform::paths
