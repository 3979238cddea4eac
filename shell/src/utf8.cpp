#include "shell/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace shell {
namespace {

constexpr std::string_view kReplacementText = "\xEF\xBF\xBD";

// The code point that starts at `text[at]`, `at` moved past it; negative for a maximal bad
// subpart, which ICU's reader steps over whole (overlong forms, surrogates and values past
// U+10FFFF break off at the second byte).
UChar32 read_code_point(std::string_view text, std::size_t& at) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, text.size(), c);
  return c;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (read_code_point(text, at) < 0) return false;
  }
  return true;
}

char32_t next_code_point(std::string_view text, std::size_t& at) {
  const UChar32 c = read_code_point(text, at);
  return c < 0 ? kReplacementCharacter : static_cast<char32_t>(c);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Well-formed runs are copied whole; `copied` is where the run not yet in `out` begins.
  std::size_t copied = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t start = at;
    if (read_code_point(bytes, at) >= 0) continue;
    out.append(bytes.substr(copied, start - copied));
    out.append(kReplacementText);
    copied = at;
  }
  out.append(bytes.substr(copied));
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  std::uint8_t bytes[U8_MAX_LENGTH];
  std::size_t length = 0;
  bool no_character = false;
  U8_APPEND(bytes, length, sizeof bytes, code_point, no_character);
  if (no_character) {
    out.append(kReplacementText);
  } else {
    out.append(reinterpret_cast<const char*>(bytes), length);
  }
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    std::size_t next = 0;
    if (!is_white_space(next_code_point(text, next))) break;
    text.remove_prefix(next);
  }
  while (!text.empty()) {
    // The last character starts at the last byte that is no continuation byte; in broken text
    // what starts there may not reach the end, and then it is no white space either.
    std::size_t start = text.size() - 1;
    while (start > 0 && U8_IS_TRAIL(text[start])) --start;
    std::size_t end = start;
    if (!is_white_space(next_code_point(text, end)) || end != text.size()) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace shell
