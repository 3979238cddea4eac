/*
 * Converts registry text between UTF-8 and UTF-16, replacing broken sequences instead of failing,
 * and supplies the name splitting and case-blind comparison that key lookup relies on.
 */
#include "platform/utf16.hpp"

#include <unicode/utf16.h>

namespace platform {

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size();) {
    UChar32 c;
    // Advances i by one unit, or by two for a surrogate pair, so the loop has no step of its own.
    U16_NEXT(units.data(), i, units.size(), c);
    shell::append_utf8(out, static_cast<char32_t>(c));  // a surrogate left unpaired appends U+FFFD
  }
  return out;
}

// Reads the low byte first; an odd last byte is dropped.
std::u16string utf16le_units(std::span<const std::uint8_t> bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return units;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = shell::next_code_point(text, i);
    char16_t units[U16_MAX_LENGTH];
    std::size_t length = 0;
    // Writes one or two units without a bounds check; the buffer has room for the longest case.
    U16_APPEND_UNSAFE(units, length, c);
    out.append(units, length);
  }
  return out;
}

std::vector<std::string> split_names(std::string_view text, std::string_view separators) {
  std::vector<std::string> names;
  std::string current;
  for (char c : text) {
    if (separators.find(c) == std::string_view::npos) {
      current.push_back(c);
    } else if (!current.empty()) {
      names.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is emptied before reuse.
      current.clear();
    }
  }
  if (!current.empty()) names.push_back(std::move(current));
  return names;
}

// Folds only A to Z, whatever the locale; other bytes must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace platform
