/*
 * Finds the game's install folder, reads the display names of cars and tracks from the JSON files
 * in it, and picks the setup file that best fits a car and track. The loaders take the resolved
 * folder, refuse ids that could lead out of it, repair the loosely written JSON and then parse it.
 * A failed lookup comes back as an empty optional, mostly with a log line, so callers can carry on
 * without the name. Nothing is kept between calls: each one goes back to the disk, and resolving
 * may also start a process.
 */
#include "adapters/assetto_corsa/content.hpp"

#include "adapters/assetto_corsa/log.hpp"
#include "dashvane/windows_util.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/user_file.hpp"
#include "platform/utf16.hpp"
#include "shell/json.hpp"
#include "shell/try.hpp"
#include "shell/utf8.hpp"

#include <unicode/ustring.h>

#include <array>
#include <chrono>
#include <limits>
#include <system_error>

namespace sim_bridge::assetto_corsa {
namespace {

// "reg" answers at once; past this it is treated as not answering at all.
constexpr std::chrono::milliseconds kRegTimeLimit{5000};

// A path that cannot be examined counts as absent here and in exists_at, so a failed probe moves a
// search on instead of throwing.
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Windows-1252 as the description files use it: the five codes the code page leaves unassigned
// keep their own value.
std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  // Two bytes per character is only a first guess. The euro sign, 0x80, takes three in UTF-8, and
  // the string then grows by itself.
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // char may be signed, so the cast keeps bytes from 0x80 up in the range 128 to 255. For
    // example, 0xE9 becomes U+00E9 and is written as the two bytes C3 A9.
    const auto byte = static_cast<std::uint8_t>(c);
    const bool unassigned = byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
    shell::append_utf8(out, unassigned ? byte : dashvane::cp1252_code_point(byte));
  }
  return out;
}

// The game's files lie in a folder the user (and every program of the user's) may write to: what
// is not a regular file of the user's or root's is refused, never waited on.
std::expected<std::string, std::string> read_file(const fs::path& path) {
  auto bytes = platform::read_own_file(path, std::numeric_limits<std::size_t>::max(), platform::Owner::user_or_root);
  if (bytes) return std::move(*bytes);
  const auto& error = bytes.error();
  // A refusal brings its own text. Any other failure brings a system error number, which is turned
  // into its message here.
  return std::unexpected(error.refused ? error.text : std::error_code(error.error, std::system_category()).message());
}

// The full Unicode lower-case mapping of valid UTF-8 text.
std::string lower_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 never needs more units than UTF-8 needs bytes: one unit for one to three bytes, two
  // units for four. The buffer is therefore large enough for any valid input.
  std::u16string wide(text.size(), u'\0');
  int32_t wide_length = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  // Here and below, a failed conversion gives the text back unchanged, so callers always get
  // something they can compare.
  if (U_FAILURE(status)) return std::string(text);
  wide.resize(static_cast<std::size_t>(wide_length));
  // Full mappings can lengthen a text (U+0130 becomes two units); a second pass gets the size.
  std::u16string lower(wide.size() * 2 + 4, u'\0');
  // ICU functions return at once when the status they are given already holds a failure, so it is
  // reset before each call.
  status = U_ZERO_ERROR;
  auto lower_length =
      u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_length, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU still reports the full length, which sizes the second buffer exactly. Having
    // no room for a terminating zero is only a warning to ICU, so U_FAILURE does not trip on it.
    lower.assign(static_cast<std::size_t>(lower_length), u'\0');
    status = U_ZERO_ERROR;
    lower_length = u_strToLower(lower.data(), lower_length, wide.data(), wide_length, "", &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  // One UTF-16 unit takes at most three bytes in UTF-8, and a surrogate pair takes four for its
  // two units, so three per unit is enough.
  std::string out(static_cast<std::size_t>(lower_length) * 3, '\0');
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, lower.data(), lower_length, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

// Folds only A to Z, by adding 32 ('A' 65 becomes 'a' 97). Accented letters have to match byte for
// byte.
bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A member that is absent or not a string gives an empty text, so the optional fields of a content
// file cannot fail its loading.
std::string text_member(const shell::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Steam's folder through the "reg" query, bounded in time.
std::optional<std::string> steam_folder() {
  platform::process::Command command{
      "reg", {"query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Valve\\Steam", "/v", "InstallPath"}, kRegTimeLimit};
  // No output and a timeout both give none, and ac_resolve_install_dir then goes on to its fixed
  // folders.
  const auto output = platform::process::run(command);
  if (!output) return std::nullopt;
  if (output->timed_out) {
    kLog.debug("AC: reg query for Steam's folder did not answer within {} ms", kRegTimeLimit.count());
    return std::nullopt;
  }
  return steam_folder_from_reg_output(output->out);
}

std::optional<fs::path> game_in_library(const fs::path& library) {
  auto game = library / "steamapps" / "common" / "assettocorsa";
  if (is_dir(game)) return game;
  return std::nullopt;
}

std::optional<fs::path> from_steam(const fs::path& steam) {
  // Steam's own folder is a library too and is tried before the list file is read. The other
  // libraries follow in file order, and the first that holds the game wins.
  if (auto game = game_in_library(steam)) return game;
  const auto vdf = read_file(steam / "steamapps" / "libraryfolders.vdf");
  if (!vdf || !platform::valid_utf8(*vdf)) return std::nullopt;
  for (const auto& library : library_paths_from_vdf(*vdf)) {
    if (auto game = game_in_library(local_path(library))) return game;
  }
  return std::nullopt;
}

// The folder of an id, or none when the id is not a plain folder name.
std::optional<fs::path> child(const fs::path& parent, std::string_view id) {
  if (!is_plain_component(id)) return std::nullopt;
  return parent / std::string(id);
}

}  // namespace

// Guards the ids that become parts of a path: "monza" passes, while "a/b", "C:" and ".." do not.
// An accepted id can only name a direct child of the folder it is joined to.
bool is_plain_component(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  // The length is given explicitly because the set ends with a NUL, which a length counted from
  // the literal would leave out.
  return id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::string path_text(const fs::path& path) { return shell::utf8_lossy(path.native()); }

// Makes loosely written JSON strict by dropping comments, trailing commas and raw control
// characters inside strings. For example, {"tags": ["a", "b",],} becomes {"tags": ["a", "b"]}.
// Other mistakes are left for the parser to report.
std::string ac_clean_ui_json(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  bool escaped = false;
  const auto n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    // Every character that matters here is ASCII, and no byte of a multi-byte UTF-8 sequence is,
    // so walking bytes is walking characters.
    if (in_string) {
      // The character after a backslash is copied without being looked at, so an escaped quote
      // does not end the string.
      if (escaped) {
        out.push_back(c);
        escaped = false;
      } else if (c == '\\') {
        out.push_back(c);
        escaped = true;
      } else if (c == '"') {
        out.push_back(c);
        in_string = false;
      } else if (static_cast<unsigned char>(c) >= 0x20) {
        // JSON forbids raw control characters in strings, so a line break typed into a description
        // is dropped and the words on either side of it join up. The unsigned comparison keeps
        // UTF-8 bytes from 0x80 up, which a signed char would make negative.
        out.push_back(c);
      }
      // Text inside a string never reaches the rules below, so commas and // in a description stay
      // as they are.
      continue;
    }
    if (c == '"') {
      out.push_back(c);
      in_string = true;
    } else if (c == ',') {
      // Looks past blanks and line breaks for the next character. The comma goes only if a closing
      // bracket or brace follows.
      const auto next = text.find_first_not_of(" \t\r\n", i + 1);
      if (next == std::string_view::npos || (text[next] != ']' && text[next] != '}')) out.push_back(c);
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const auto close = text.find("*/", i + 2);
      // A comment that is never closed swallows the rest of the text, and the parser judges what
      // came before it.
      if (close == std::string_view::npos) break;
      // close is the position of the '*', so this lands on the '/', and the loop's increment moves
      // on to the first character after the comment.
      i = close + 1;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      const auto line_end = text.find('\n', i + 2);
      if (line_end == std::string_view::npos) break;
      // One step back, because the loop's increment then lands on the line feed and the next round
      // copies it.
      i = line_end - 1;  // the line feed itself stays
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::expected<std::string, std::string> ac_read_ui_json_text(const fs::path& path) {
  auto bytes = VANTOREL_TRY(read_file(path));
  std::string text;
  // UTF-8 has to be tested first: the Windows-1252 decoding accepts any byte, so it would never
  // leave a text for a second attempt.
  if (platform::valid_utf8(bytes)) {
    text = std::move(bytes);
  } else {
    kLog.debug("AC: {} is not valid UTF-8, trying Windows-1252 fallback", path.string());
    text = decode_windows_1252(bytes);
  }
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // A view into `text`, which therefore has to stay unchanged until the cleaned copy has been
  // made.
  std::string_view body = text;
  if (body.starts_with(kBom)) body.remove_prefix(kBom.size());
  return ac_clean_ui_json(body);
}

// Takes the value from a line such as "InstallPath    REG_SZ    C:\Steam": what follows the type
// name, trimmed, gives C:\Steam. Spaces inside the folder name survive because only the ends are
// trimmed.
std::optional<std::string> steam_folder_from_reg_output(std::string_view output) {
  const auto text = shell::utf8_lossy(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto line_end = rest.find('\n');
    auto line = rest.substr(0, line_end);
    rest = line_end == std::string_view::npos ? std::string_view{} : rest.substr(line_end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("InstallPath") == std::string_view::npos) continue;
    // Only the first line that names the value counts.
    const auto marker = line.find("REG_SZ");
    if (marker == std::string_view::npos) return std::nullopt;
    // 6 is the length of "REG_SZ".
    auto value = line.substr(marker + 6);
    // Cuts the value at a second type name if there is one; otherwise find gives npos and the
    // whole rest is kept.
    value = value.substr(0, value.find("REG_SZ"));
    value = shell::trim_white_space(value);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// Reads the file line by line, without following its nesting. From "path"    "/games/steam" the
// third quote opens the value, so the result is /games/steam. Lines with fewer than three quotes,
// or with an empty value, are skipped.
std::vector<std::string> library_paths_from_vdf(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const auto line_end = text.find('\n');
    auto line = shell::trim_white_space(text.substr(0, line_end));
    text = line_end == std::string_view::npos ? std::string_view{} : text.substr(line_end + 1);
    if (!line.starts_with("\"path\"")) continue;
    // The fourth piece between double quotes: after the third quote, up to the fourth or the end.
    std::size_t position = 0;
    bool found = true;
    for (int quote = 0; quote < 3; ++quote) {
      position = line.find('"', position);
      if (position == std::string_view::npos) {
        found = false;
        break;
      }
      ++position;
    }
    if (!found) continue;
    // Without a closing quote the length becomes npos minus position, still more than what is
    // left, so substr takes everything to the end of the line.
    const auto piece = line.substr(position, line.find('"', position) - position);
    if (!piece.empty()) paths.emplace_back(piece);
  }
  return paths;
}

fs::path local_path(std::string_view folder) {
  // A folder that from_windows gives no mapping for is used as a path just as it is written.
  if (auto mapped = platform::paths::from_windows(folder)) return *mapped;
  return fs::path(std::string(folder));
}

// Tries the override, then Steam's libraries, then the fixed folders, and returns the first hit.
// Unless the override is valid, a call runs the registry query, which may take up to
// kRegTimeLimit; the adapter's cached lookups call this with their locks held.
std::optional<fs::path> ac_resolve_install_dir(const std::optional<std::string>& override_dir) {
  if (override_dir) {
    const auto folder = local_path(*override_dir);
    if (exists_at(folder) && is_dir(folder / "content")) return folder;
    // A bad override is reported but does not end the search, so the game may still be found
    // automatically.
    kLog.warn("User-configured AC install dir invalid (missing content/): {}", *override_dir);
  }
  if (const auto steam = steam_folder()) {
    if (auto game = from_steam(local_path(*steam))) return game;
  }
  static constexpr std::array<std::string_view, 5> kFixed{
      "C:\\Program Files (x86)\\Steam\\steamapps\\common\\assettocorsa",
      "C:\\Program Files\\Steam\\steamapps\\common\\assettocorsa",
      "D:\\Steam\\steamapps\\common\\assettocorsa",
      "D:\\SteamLibrary\\steamapps\\common\\assettocorsa",
      "E:\\SteamLibrary\\steamapps\\common\\assettocorsa",
  };
  for (const auto windows_folder : kFixed) {
    const auto folder = local_path(windows_folder);
    // These folders are guesses, so content/tracks must be there too; a bare game folder without
    // it is passed over.
    if (is_dir(folder) && is_dir(folder / "content" / "tracks")) return folder;
  }
  return std::nullopt;
}

std::optional<AcCarUi> ac_load_car_ui(const fs::path& install, std::string_view car) {
  const auto folder = child(install / "content" / "cars", car);
  if (!folder) {
    kLog.debug("AC: car id '{}' is not a plain folder name; not looked up", car);
    return std::nullopt;
  }
  const auto path = *folder / "ui" / "ui_car.json";
  const auto text = ac_read_ui_json_text(path);
  if (!text) {
    kLog.warn("AC: failed to read {}: {}", path.string(), text.error());
    return std::nullopt;
  }
  const auto parsed = shell::parse_json(*text);
  if (!parsed) {
    kLog.warn("AC: failed to parse JSON for car '{}': {} (file: {})", car, parsed.error(), path.string());
    return std::nullopt;
  }
  // find is asked only of an object. For anything else `name` is the end iterator, and the next
  // test returns before it is dereferenced.
  const auto name = parsed->is_object() ? parsed->find("name") : parsed->end();
  if (!parsed->is_object() || name == parsed->end() || !name->is_string()) {
    kLog.warn("AC: car '{}' ui_car.json missing 'name' field", car);
    return std::nullopt;
  }
  // A car needs a name that is not empty, while brand and class may be missing and are then empty.
  if (name->get_ref<const std::string&>().empty()) {
    kLog.warn("AC: car '{}' ui_car.json has empty name field", car);
    return std::nullopt;
  }
  // The id is stored with the names because the adapter's cache compares it with the next car
  // asked for.
  return AcCarUi{std::string(car), name->get<std::string>(), text_member(*parsed, "brand"),
                 text_member(*parsed, "class")};
}

std::optional<AcTrackUi> ac_read_track_ui(std::string_view track, std::string_view config, const fs::path& path) {
  const auto text = ac_read_ui_json_text(path);
  if (!text) {
    // Logged at debug level, since ac_load_track_ui may be trying a layout's file first and can
    // still fall back to the track's own.
    kLog.debug("AC: track '{}' (config='{}') could not read {}: {}", track, config, path.string(), text.error());
    return std::nullopt;
  }
  const auto parsed = shell::parse_json(*text);
  if (!parsed) {
    kLog.warn("AC: failed to parse JSON for track '{}' (config='{}'): {} (file: {})", track, config, parsed.error(),
              path.string());
    return std::nullopt;
  }
  if (!parsed->is_object()) return std::nullopt;
  const auto name = text_member(*parsed, "name");
  // A file without a usable name counts as not found, which lets the caller go on to its next
  // candidate.
  if (name.empty()) return std::nullopt;
  return AcTrackUi{std::string(track), std::string(config), name, text_member(*parsed, "country"),
                   text_member(*parsed, "length")};
}

std::optional<AcTrackUi> ac_load_track_ui(const fs::path& install, std::string_view track, std::string_view config) {
  const auto ui = child(install / "content" / "tracks", track);
  if (!ui) {
    kLog.debug("AC: track id '{}' is not a plain folder name; not looked up", track);
    return std::nullopt;
  }
  // For track "monza" with layout "junior" this tries ui/junior/ui_track.json and then
  // ui/ui_track.json. The second is also used when the layout's file is unreadable, does not parse
  // or has no name.
  if (!config.empty()) {
    if (const auto layout = child(*ui / "ui", config)) {
      if (auto found = ac_read_track_ui(track, config, *layout / "ui_track.json")) return found;
    } else {
      kLog.debug("AC: layout id '{}' is not a plain folder name; not looked up", config);
    }
  }
  // The requested layout stays in the result even though the general file was read. The adapter's
  // cache compares it, so the next request for the same layout is a hit.
  return ac_read_track_ui(track, config, *ui / "ui" / "ui_track.json");
}

// Joins two names without repeating one inside the other: "BMW" and "M3" give "BMW M3", while
// "Ferrari" and "Ferrari 488" give just "Ferrari 488".
std::string ac_join_names(std::string_view first, std::string_view second) {
  first = shell::trim_white_space(first);
  second = shell::trim_white_space(second);
  // The empty cases have to be settled before the searches below, because an empty text is found
  // in every string.
  if (second.empty()) return std::string(first);
  if (first.empty()) return std::string(second);
  if (equal_ascii_nocase(first, second)) return std::string(first);
  // Lowered copies serve only the comparison; what is returned keeps its original spelling.
  const auto lower_first = lower_case(first);
  const auto lower_second = lower_case(second);
  if (lower_first.find(lower_second) != std::string::npos) return std::string(first);
  if (lower_second.find(lower_first) != std::string::npos) return std::string(second);
  return fmt::format("{} {}", first, second);
}

std::optional<AcSetupFile> scan_ac_setups_in(const fs::path& profile, std::string_view car, std::string_view track,
                                             std::string_view layout) {
  const auto base = child(profile / "Documents" / "Assetto Corsa" / "setups", car);
  if (!base) return std::nullopt;
  // Ordered from the closest match to the widest: layout folder, track folder, then the car's own
  // folder. The first one with a usable setup wins, even if a later folder holds a newer file.
  std::vector<fs::path> folders;
  if (!track.empty()) {
    // An id that is not a plain folder name has no folder: the search moves on to the next.
    const auto track_folder = child(*base, track);
    if (track_folder && !layout.empty()) {
      if (auto layout_folder = child(*track_folder, layout)) folders.push_back(*layout_folder);
    }
    if (track_folder) folders.push_back(*track_folder);
  }
  folders.push_back(*base);

  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that does not exist or cannot be opened is simply passed over.
    if (ec) continue;
    std::optional<fs::path> newest;
    fs::file_time_type newest_time{};
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const auto& path = it->path();
      const auto extension = path.extension().string();
      if (!equal_ascii_nocase(extension, ".ini")) continue;
      std::error_code time_ec;
      const auto time = it->last_write_time(time_ec);
      // A file whose time cannot be read, for instance because it has just been removed, is left
      // out of the comparison.
      if (time_ec) continue;
      // On equal times the entry listed later wins.
      if (!newest || time >= newest_time) {
        newest = path;
        newest_time = time;
      }
    }
    if (!newest) continue;
    const auto stem = newest->stem().string();
    // The stem is handed on as text, so a name that is not valid UTF-8 is not returned. The search
    // then moves to the next folder, not to the next newest file in this one.
    if (!platform::valid_utf8(stem)) continue;
    return AcSetupFile{stem, *newest};
  }
  return std::nullopt;
}

std::optional<AcSetupFile> scan_ac_setups(std::string_view car, std::string_view track, std::string_view layout) {
  if (car.empty()) return std::nullopt;
  std::vector<fs::path> profiles{platform::paths::user_profile_dir()};
  // A game run through Proton keeps its documents in the prefix's own user profile.
  if (const auto steam = platform::paths::steam_root())
    profiles.push_back(platform::paths::proton_steamuser_dir(*steam, kSteamAppId));
  for (const auto& profile : profiles) {
    // The first profile that has a setups folder decides. If nothing there fits the car, the
    // answer is none and the other profile is not searched.
    if (is_dir(profile / "Documents" / "Assetto Corsa" / "setups"))
      return scan_ac_setups_in(profile, car, track, layout);
  }
  return std::nullopt;
}

}  // namespace sim_bridge::assetto_corsa
