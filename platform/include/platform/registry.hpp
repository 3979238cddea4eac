// A read-only view of the Windows registry, answered on Linux.
//
// Keys come from two places. Fixture keys live under `<platform root>/registry/<hive>/` as one
// folder per key (names matched without regard to ASCII case, as the registry does), with the
// key's values in the file "values.json" in that folder:
//   {"DisplayVersion": {"type": "REG_SZ", "data": "2.2.2.0"},
//    "Lines": {"type": "REG_MULTI_SZ", "data": ["a", "b"]},
//    "Count": {"type": "REG_DWORD", "data": 7},
//    "Raw":   {"type": "REG_SZ", "hex": "41004200"}}        (bytes exactly as stored)
// The hive folders are "HKLM", "HKCR", "HKCU". A fixture key wins over a Linux fact.
// Linux facts: Steam's install folder (platform::paths::steam_root) answers
// HKLM\SOFTWARE\WOW6432Node\Valve\Steam "InstallPath" and HKCU\Software\Valve\Steam "SteamPath".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

enum class Hive { classes_root, current_user, local_machine };

enum class ValueType : std::uint32_t {
  none = 0,
  sz = 1,
  expand_sz = 2,
  binary = 3,
  dword = 4,
  multi_sz = 7,
  qword = 11,
};

// A value as the registry holds it: its type and its bytes (texts in UTF-16LE with their NULs).
struct Value {
  ValueType type = ValueType::none;
  std::vector<std::uint8_t> data;
};

// An open key (KEY_READ). Holds a copy of the key's values; dropping it closes it.
class Key {
 public:
  Key(std::string path, std::map<std::string, Value> values) : path_(std::move(path)), values_(std::move(values)) {}
  const std::string& path() const { return path_; }
  // The value of that name (ASCII case-insensitive; "" is the default value), or none.
  std::optional<Value> value(std::string_view name) const;
  const std::map<std::string, Value>& values() const { return values_; }

 private:
  std::string path_;
  std::map<std::string, Value> values_;
};

// Opens `subkey` ("SOFTWARE\Vendor\Product") under `hive`; none when the key does not exist or
// its fixture cannot be read.
std::optional<Key> open_key(Hive hive, std::string_view subkey);

// A value read as text: only REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ count; UTF-16 is decoded
// with U+FFFD for an unpaired surrogate, trailing NULs go, and in REG_MULTI_SZ each remaining
// NUL becomes a line feed. Environment references are not expanded.
std::optional<std::string> read_text(const Key& key, std::string_view name);
std::optional<std::string> read_text(Hive hive, std::string_view subkey, std::string_view name);

// "HKEY_LOCAL_MACHINE" / "HKLM", "HKEY_CLASSES_ROOT" / "HKCR", "HKEY_CURRENT_USER" / "HKCU".
std::optional<Hive> parse_hive(std::string_view name);
// "HKEY_LOCAL_MACHINE\SOFTWARE\X" -> (local_machine, "SOFTWARE\X").
std::optional<std::pair<Hive, std::string>> split_key_path(std::string_view full_path);
std::string_view hive_name(Hive hive);

// What `reg <args...>` prints, for the stand-in of the "reg" program. Supported:
// "query <key>" and "query <key> /v <name>"; every other use fails as reg does (exit code 1).
struct RegResult {
  int exit_code = 0;
  std::string out;
  std::string err;
};
RegResult reg_command(std::span<const std::string> args);

}  // namespace platform::registry
