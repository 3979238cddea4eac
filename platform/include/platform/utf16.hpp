// Text as Windows interfaces carry it: UTF-16 (registry values, HidHide lists) to and from
// UTF-8, and names split and compared as Windows splits and compares them.
#pragma once

#include "shell/utf8.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);
// UTF-16LE bytes to code units (an odd last byte is dropped).
std::u16string utf16le_units(std::span<const std::uint8_t> bytes);
// UTF-8 to UTF-16 code units; each maximal bad subpart becomes U+FFFD, as in shell::utf8_lossy.
std::u16string utf8_to_utf16(std::string_view text);

// The shell core's check (shell/utf8.hpp), named here too for the platform layer's callers.
using shell::valid_utf8;

// The names between the `separators` of a path or a registry key, empty ones left out: a doubled,
// leading or trailing separator names nothing. A path is split at "\\" and "/", a registry key
// at "\\" alone (a slash belongs to a key's name).
std::vector<std::string> split_names(std::string_view text, std::string_view separators);

// Same length, and equal bytes once A-Z are mapped to a-z; every other byte must be identical.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace platform
