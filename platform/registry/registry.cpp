/*
 * Serves registry reads on Linux from a folder tree: one folder per hive, nested folders for keys,
 * and a values.json with each key's values. open_key walks that tree first, and only when no
 * folder matches does it try the key computed from the Steam folder. Values are held as
 * little-endian registry bytes whatever their source, so decoding happens on the way out, in
 * read_text for callers and in display for printed output. reg_command parses a `reg query`
 * command line on top of open_key, and static initialisation hooks it into the process layer.
 */
#include "platform/registry.hpp"

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/user_file.hpp"
#include "platform/utf16.hpp"

#include "shell/json.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace platform::registry {
namespace {

namespace fs = std::filesystem;

std::string_view hive_folder(Hive hive) {
  switch (hive) {
    case Hive::classes_root: return "HKCR";
    case Hive::current_user: return "HKCU";
    case Hive::local_machine: return "HKLM";
  }
  return "HKLM";
}

// An exact name wins over siblings that differ only in case; otherwise the first match in
// directory order is taken, and that order is unspecified. A missing or unreadable directory sets
// ec, which ends the loop and gives nullopt.
std::optional<fs::path> find_child(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  if (fs::is_directory(dir / name, ec)) return dir / name;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && equal_ignoring_ascii_case(it->path().filename().string(), name)) return it->path();
  }
  return std::nullopt;
}

// split_names drops empty components, so leading, doubled and trailing backslashes do not matter,
// and an empty subkey gives the hive's own folder. Each step searches inside the folder the
// previous step found, so one missing level ends the walk.
std::optional<fs::path> fixture_folder(Hive hive, std::string_view subkey) {
  const std::vector<std::string> parts = split_names(subkey, "\\");
  // A component that is "." or ".." (or holds a slash) names no registry key and must not walk
  // the fixture tree.
  for (const std::string& part : parts) {
    // A NUL would end the path early at the system call, and a different folder from the one named
    // would be looked up.
    if (part == "." || part == ".." || part.find('/') != std::string::npos || part.find('\0') != std::string::npos) {
      return std::nullopt;
    }
  }
  auto folder = find_child(paths::platform_root() / "registry", std::string(hive_folder(hive)));
  for (const std::string& part : parts) {
    if (!folder) return std::nullopt;
    folder = find_child(*folder, part);
  }
  return folder;
}

// Stores each unit low byte first and adds a two-byte terminator: "A" becomes 41 00 00 00. For a
// multi_sz, whose strings already end in NUL, the added terminator is the one that closes the
// list.
Value text_value(ValueType type, std::u16string_view text) {
  Value value{type, {}};
  for (char16_t unit : text) {
    value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  value.data.push_back(0);
  value.data.push_back(0);
  return value;
}

std::optional<ValueType> parse_type(std::string_view name) {
  static constexpr std::pair<std::string_view, ValueType> kTypes[] = {
      {"REG_NONE", ValueType::none},     {"REG_SZ", ValueType::sz},       {"REG_EXPAND_SZ", ValueType::expand_sz},
      {"REG_BINARY", ValueType::binary}, {"REG_DWORD", ValueType::dword}, {"REG_MULTI_SZ", ValueType::multi_sz},
      {"REG_QWORD", ValueType::qword},
  };
  for (const auto& [text, type] : kTypes) {
    if (text == name) return type;
  }
  return std::nullopt;
}

std::string_view type_name(ValueType type) {
  switch (type) {
    case ValueType::none: return "REG_NONE";
    case ValueType::sz: return "REG_SZ";
    case ValueType::expand_sz: return "REG_EXPAND_SZ";
    case ValueType::binary: return "REG_BINARY";
    case ValueType::dword: return "REG_DWORD";
    case ValueType::multi_sz: return "REG_MULTI_SZ";
    case ValueType::qword: return "REG_QWORD";
  }
  return "REG_NONE";
}

// Takes bare digit pairs in either case, without separators: "4a" gives 4 * 16 + 10 = 74. An odd
// length or one bad digit fails the whole text, while an empty text is a valid empty value.
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned byte = 0;
    for (char c : hex.substr(i, 2)) {
      const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                    : -1;
      if (digit < 0) return std::nullopt;
      byte = byte * 16 + static_cast<unsigned>(digit);
    }
    bytes.push_back(static_cast<std::uint8_t>(byte));
  }
  return bytes;
}

// One entry of values.json; an entry that does not parse is left out, as an unreadable value.
std::optional<Value> parse_value(const shell::json& entry) {
  if (!entry.is_object() || !entry.contains("type") || !entry["type"].is_string()) return std::nullopt;
  auto type = parse_type(entry["type"].get<std::string>());
  if (!type) return std::nullopt;
  // Raw bytes take precedence over "data" and are not checked against the type, so a fixture can
  // hold padded or malformed text, or a REG_DWORD of one byte.
  if (entry.contains("hex")) {
    if (!entry["hex"].is_string()) return std::nullopt;
    auto bytes = parse_hex(entry["hex"].get<std::string>());
    if (!bytes) return std::nullopt;
    return Value{*type, std::move(*bytes)};
  }
  // The conditional yields a temporary, which the const reference keeps alive to the end of the
  // function. Absent data becomes a null json, which the type checks below turn away.
  const shell::json& data = entry.contains("data") ? entry["data"] : shell::json();
  switch (*type) {
    case ValueType::sz:
    case ValueType::expand_sz:
      if (!data.is_string()) return std::nullopt;
      return text_value(*type, utf8_to_utf16(data.get<std::string>()));
    case ValueType::multi_sz: {
      // ["one", "two"] joins to one, NUL, two, NUL, and text_value then adds the closing NUL. One
      // item that is not a string rejects the whole value.
      if (!data.is_array()) return std::nullopt;
      std::u16string joined;
      for (const auto& item : data) {
        if (!item.is_string()) return std::nullopt;
        joined += utf8_to_utf16(item.get<std::string>());
        joined.push_back(u'\0');
      }
      return text_value(*type, joined);
    }
    case ValueType::dword:
    case ValueType::qword: {
      if (!data.is_number_unsigned() && !data.is_number_integer()) return std::nullopt;
      const auto number = data.get<std::uint64_t>();
      Value value{*type, {}};
      const int width = *type == ValueType::dword ? 4 : 8;
      // Low byte first, so 255 as a dword is stored as FF 00 00 00. A dword keeps only the low 32
      // bits of the number.
      for (int i = 0; i < width; ++i) value.data.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
      return value;
    }
    // These types take their bytes from "hex" alone; without it the value exists but is empty.
    case ValueType::none:
    case ValueType::binary: return Value{*type, {}};
  }
  return std::nullopt;
}

// A missing values.json means a key without values, so the result is an empty map. Any other read
// error, text that does not parse, or a top level that is not an object gives nullopt, which keeps
// the key from opening. A single bad entry is merely skipped.
std::optional<std::map<std::string, Value>> read_values(const fs::path& folder) {
  std::map<std::string, Value> values;
  // The fixtures sit in a user folder: what is planted there is refused, never waited on.
  const auto text = read_own_file(folder / "values.json");
  if (!text) return text.error().error == ENOENT ? std::optional(values) : std::nullopt;
  auto parsed = shell::parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  for (const auto& [name, entry] : parsed->items()) {
    if (auto value = parse_value(entry)) values.emplace(name, std::move(*value));
  }
  return values;
}

// Keys that Linux facts answer when no fixture names them.
std::optional<Key> fact_key(Hive hive, std::string_view subkey) {
  // The whole subkey is compared, not its components, so a doubled or trailing backslash that the
  // fixture walk would ignore does not match here.
  const bool steam_machine =
      hive == Hive::local_machine && equal_ignoring_ascii_case(subkey, "SOFTWARE\\WOW6432Node\\Valve\\Steam");
  const bool steam_user = hive == Hive::current_user && equal_ignoring_ascii_case(subkey, "Software\\Valve\\Steam");
  if (!steam_machine && !steam_user) return std::nullopt;
  auto steam = paths::steam_root();
  if (!steam) return std::nullopt;
  std::map<std::string, Value> values;
  values.emplace(steam_machine ? "InstallPath" : "SteamPath",
                 text_value(ValueType::sz, utf8_to_utf16(steam->string())));
  return Key(std::string(subkey), std::move(values));
}

std::string display(const Value& value) {
  switch (value.type) {
    case ValueType::sz:
    case ValueType::expand_sz: {
      std::u16string units = utf16le_units(value.data);
      // Printed text stops at the first NUL, whereas read_text strips only the NULs at the end.
      if (auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
      return utf16_to_utf8(units);
    }
    case ValueType::multi_sz: {
      std::u16string units = utf16le_units(value.data);
      while (!units.empty() && units.back() == u'\0') units.pop_back();
      // reg shows the NUL between two strings as the two characters "\0".
      std::string out;
      // Walking bytes is enough, since a zero byte in UTF-8 can only be U+0000 itself.
      for (char c : utf16_to_utf8(units)) {
        if (c == '\0') {
          out += "\\0";
        } else {
          out.push_back(c);
        }
      }
      return out;
    }
    case ValueType::dword:
    case ValueType::qword: {
      std::uint64_t number = 0;
      // The limit of 8 keeps the shift below 64. Data shorter than its type reads as if padded
      // with zeros: FF 00 prints as 0xff.
      for (std::size_t i = 0; i < value.data.size() && i < 8; ++i) number |= std::uint64_t{value.data[i]} << (8 * i);
      return fmt::format("0x{:x}", number);
    }
    case ValueType::none:
    case ValueType::binary: {
      std::string out;
      for (std::uint8_t byte : value.data) out += fmt::format("{:02X}", byte);
      return out;
    }
  }
  return {};
}

std::string value_line(std::string_view name, const Value& value) {
  return fmt::format("    {}    {}    {}\r\n", name.empty() ? "(Default)" : name, type_name(value.type),
                     display(value));
}

constexpr std::string_view kNotFound = "ERROR: The system was unable to find the specified registry key or value.\r\n";
constexpr std::string_view kInvalid = "ERROR: Invalid syntax.\r\nType \"REG QUERY /?\" for usage.\r\n";

// The Windows programs that read the registry and the driver store have no Linux binary: the
// process layer answers "reg" from this view, and "pnputil" with the empty listing of a system
// that has no driver store.
const bool kStandInsRegistered = [] {
  // Registration is a side effect of initialising the constant, so it takes effect only in a
  // program that links this file in.
  platform::process::register_stand_in("reg", [](const std::vector<std::string>& args) {
    RegResult result = reg_command(args);
    return platform::process::Output{result.exit_code, std::move(result.out), std::move(result.err), false};
  });
  // The arguments are ignored: any pnputil command succeeds with empty output.
  platform::process::register_stand_in("pnputil", [](const std::vector<std::string>&) {
    return platform::process::Output{0, {}, {}, false};
  });
  return true;
}();

}  // namespace

// The map sorts names by byte, case included, so its own find cannot do a lookup that ignores
// case. If two names differ only in case, the first in byte order is returned: "FLAGS" before
// "Flags".
std::optional<Value> Key::value(std::string_view name) const {
  for (const auto& [key, value] : values_) {
    if (equal_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

// A fixture folder hides the computed key of the same name even when its values cannot be read:
// the open then fails and does not fall back to fact_key.
std::optional<Key> open_key(Hive hive, std::string_view subkey) {
  if (auto folder = fixture_folder(hive, subkey)) {
    auto values = read_values(*folder);
    if (!values) return std::nullopt;
    return Key(std::string(subkey), std::move(*values));
  }
  return fact_key(hive, subkey);
}

// Gives nullopt for a missing value and for one that is not text, so callers cannot tell the two
// apart here.
std::optional<std::string> read_text(const Key& key, std::string_view name) {
  auto value = key.value(name);
  if (!value) return std::nullopt;
  if (value->type != ValueType::sz && value->type != ValueType::expand_sz && value->type != ValueType::multi_sz) {
    return std::nullopt;
  }
  std::u16string units = utf16le_units(value->data);
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  if (value->type == ValueType::multi_sz) {
    // With the closing NULs already stripped, those left separate strings: one, NUL, two, NUL, NUL
    // reads as "one\ntwo".
    for (char16_t& unit : units) {
      if (unit == u'\0') unit = u'\n';
    }
  }
  return utf16_to_utf8(units);
}

std::optional<std::string> read_text(Hive hive, std::string_view subkey, std::string_view name) {
  auto key = open_key(hive, subkey);
  if (!key) return std::nullopt;
  return read_text(*key, name);
}

std::optional<Hive> parse_hive(std::string_view name) {
  if (equal_ignoring_ascii_case(name, "HKEY_LOCAL_MACHINE") || equal_ignoring_ascii_case(name, "HKLM"))
    return Hive::local_machine;
  if (equal_ignoring_ascii_case(name, "HKEY_CLASSES_ROOT") || equal_ignoring_ascii_case(name, "HKCR"))
    return Hive::classes_root;
  if (equal_ignoring_ascii_case(name, "HKEY_CURRENT_USER") || equal_ignoring_ascii_case(name, "HKCU"))
    return Hive::current_user;
  return std::nullopt;
}

std::string_view hive_name(Hive hive) {
  switch (hive) {
    case Hive::classes_root: return "HKEY_CLASSES_ROOT";
    case Hive::current_user: return "HKEY_CURRENT_USER";
    case Hive::local_machine: return "HKEY_LOCAL_MACHINE";
  }
  return "HKEY_LOCAL_MACHINE";
}

// Without a backslash, slash is npos, so substr takes the whole text as the hive and the subkey is
// empty. "HKLM\SOFTWARE\X" splits into local_machine and "SOFTWARE\X".
std::optional<std::pair<Hive, std::string>> split_key_path(std::string_view full_path) {
  const std::size_t slash = full_path.find('\\');
  auto hive = parse_hive(full_path.substr(0, slash));
  if (!hive) return std::nullopt;
  std::string subkey = slash == std::string_view::npos ? std::string() : std::string(full_path.substr(slash + 1));
  return std::pair{*hive, std::move(subkey)};
}

// Accepts exactly `query KEY` and `query KEY /v NAME`; anything else is a syntax error. Failures
// exit with 1 and put their message in err, leaving out empty. Subkeys are not listed.
RegResult reg_command(std::span<const std::string> args) {
  const bool query = !args.empty() && equal_ignoring_ascii_case(args[0], "query");
  // The size is tested first, so args[2] is read only when it exists.
  const bool with_value = args.size() == 4 && equal_ignoring_ascii_case(args[2], "/v");
  if (!query || (args.size() != 2 && !with_value)) return {1, {}, std::string(kInvalid)};
  auto location = split_key_path(args[1]);
  if (!location) return {1, {}, std::string(kInvalid)};
  auto key = open_key(location->first, location->second);
  if (!key) return {1, {}, std::string(kNotFound)};
  // The hive is printed under its long name even when the short one was typed, while the subkey
  // keeps the caller's spelling, not the folder's.
  const std::string header = fmt::format("\r\n{}\\{}\r\n", hive_name(location->first), location->second);
  if (with_value) {
    auto value = key->value(args[3]);
    if (!value) return {1, {}, std::string(kNotFound)};
    return {0, header + value_line(args[3], *value) + "\r\n", {}};
  }
  std::string out = header;
  // Values come out in the map's byte order, not in the order of values.json.
  for (const auto& [name, value] : key->values()) out += value_line(name, value);
  return {0, out + "\r\n", {}};
}

}  // namespace platform::registry
