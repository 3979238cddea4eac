// Assetto Corsa's content on disk: the game's install folder, the car and track descriptions
// ("ui_car.json", "ui_track.json") and the player's saved set-ups.
//
// The shared memory names cars, tracks and layouts only by their folder ids. Those ids come
// from another program, so each one is accepted only as a single plain folder name before it
// becomes part of a path: anything else is simply not found, and nothing outside the install
// or the set-ups folder is read or reported.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim_bridge::assetto_corsa {

namespace fs = std::filesystem;

// Steam's app id of Assetto Corsa: names its Proton prefix under "compatdata".
inline constexpr std::string_view kSteamAppId = "244210";

struct AcCarUi {
  std::string car;  // the folder id the record was read for
  std::string name;
  std::string brand;
  std::string car_class;
};

struct AcTrackUi {
  std::string track;   // the folder id the record was read for
  std::string config;  // the layout id, empty for a track without layouts
  std::string name;
  std::string country;
  std::string length;  // the file's text; empty when absent or not a text
};

struct AcSetupFile {
  std::string name;  // the file name without its last extension
  fs::path path;
};

// One plain folder name: not empty, no "/" or "\", not "." or "..", no ":" (drive letters,
// alternate streams) and no NUL.
bool is_plain_component(std::string_view id);

// A path as text for the page: parts that are not valid UTF-8 become U+FFFD.
std::string path_text(const fs::path& path);

// Turns the loose JSON of the description files into JSON: comments go, a comma before "]" or
// "}" goes, raw control characters inside texts go.
std::string ac_clean_ui_json(std::string_view text);

// Reads a description file: UTF-8 (else Windows-1252), without a byte-order mark, cleaned. The
// error is the system's text of the failed read.
std::expected<std::string, std::string> ac_read_ui_json_text(const fs::path& path);

// Steam's folder from what "reg query ... /v InstallPath" prints.
std::optional<std::string> steam_folder_from_reg_output(std::string_view output);
// The library folders that "libraryfolders.vdf" lists, in file order, as written there.
std::vector<std::string> library_paths_from_vdf(std::string_view text);
// A folder text as the game's files or the user write it: a Windows path ("D:\SteamLibrary") is
// mapped onto this machine; anything else is a path here.
fs::path local_path(std::string_view folder);

// The game's install folder: the override when it holds "content", else Steam and its
// libraries, else the usual fixed folders. None when nothing is found.
std::optional<fs::path> ac_resolve_install_dir(const std::optional<std::string>& override_dir);

// The description of car `car` under `install`, with its warnings logged; none when it is
// missing, unreadable or unnamed.
std::optional<AcCarUi> ac_load_car_ui(const fs::path& install, std::string_view car);
// The description in one "ui_track.json"; none when it is missing, unreadable or unnamed.
std::optional<AcTrackUi> ac_read_track_ui(std::string_view track, std::string_view config, const fs::path& path);
// The layout's own description, else the track's general one (carrying the layout id).
std::optional<AcTrackUi> ac_load_track_ui(const fs::path& install, std::string_view track, std::string_view config);

// One display name from a first name and a surname, without repeating a part that the other
// already holds.
std::string ac_join_names(std::string_view first, std::string_view second);

// The set-up saved last for the car (on the track, in the layout), searched from the most
// specific folder to the car's own, under "<profile>/Documents/Assetto Corsa/setups".
std::optional<AcSetupFile> scan_ac_setups_in(const fs::path& profile, std::string_view car, std::string_view track,
                                             std::string_view layout);
// The same under the user's profile, or the game's Proton profile where the user's has no
// set-ups folder.
std::optional<AcSetupFile> scan_ac_setups(std::string_view car, std::string_view track, std::string_view layout);

}  // namespace sim_bridge::assetto_corsa
