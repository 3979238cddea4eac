#include "shell/utf8.hpp"

#include <cstdint>

namespace shell {
namespace {

constexpr std::string_view kReplacementText = "\xEF\xBF\xBD";

// The length of the sequence a lead byte announces and the range its second byte must lie in, so
// that overlong forms, surrogates and values past U+10FFFF break off at the second byte.
struct Lead {
  std::size_t length;
  std::uint8_t second_min, second_max;
};

constexpr Lead lead_of(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b >= 0xE1 && b <= 0xEC) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xEE && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// The sequence that starts at `text[at]`, a byte past ASCII: its length when it is well-formed,
// else the length of its maximal bad subpart.
struct Sequence {
  std::size_t length;
  bool valid;
};

Sequence sequence_at(std::string_view text, std::size_t at) {
  const Lead lead = lead_of(static_cast<std::uint8_t>(text[at]));
  if (lead.length == 0) return {1, false};
  for (std::size_t k = 1; k < lead.length; ++k) {
    if (at + k >= text.size()) return {k, false};
    const auto c = static_cast<std::uint8_t>(text[at + k]);
    const std::uint8_t lo = k == 1 ? lead.second_min : 0x80;
    const std::uint8_t hi = k == 1 ? lead.second_max : 0xBF;
    if (c < lo || c > hi) return {k, false};
  }
  return {lead.length, true};
}

bool is_ascii(char c) { return static_cast<std::uint8_t>(c) < 0x80; }

}  // namespace

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_ascii(text[i])) {
      ++i;
      continue;
    }
    const Sequence sequence = sequence_at(text, i);
    if (!sequence.valid) return false;
    i += sequence.length;
  }
  return true;
}

char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  const Sequence sequence = sequence_at(text, at);
  if (!sequence.valid) {
    at += sequence.length;
    return kReplacementCharacter;
  }
  char32_t code_point = lead & (0x7F >> sequence.length);
  for (std::size_t k = 1; k < sequence.length; ++k) {
    code_point = (code_point << 6) | (static_cast<std::uint8_t>(text[at + k]) & 0x3F);
  }
  at += sequence.length;
  return code_point;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Well-formed runs are copied whole; `copied` is where the run not yet in `out` begins.
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (is_ascii(bytes[i])) {
      ++i;
      continue;
    }
    const Sequence sequence = sequence_at(bytes, i);
    if (sequence.valid) {
      i += sequence.length;
      continue;
    }
    out.append(bytes.substr(copied, i - copied));
    out.append(kReplacementText);
    i += sequence.length;
    copied = i;
  }
  out.append(bytes.substr(copied));
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) code_point = kReplacementCharacter;
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (code_point >> 6)), static_cast<char>(0x80 | (code_point & 0x3F))};
    out.append(bytes, sizeof bytes);
  } else if (code_point < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (code_point >> 12)),
                          static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (code_point & 0x3F))};
    out.append(bytes, sizeof bytes);
  } else {
    const char bytes[] = {
        static_cast<char>(0xF0 | (code_point >> 18)), static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)), static_cast<char>(0x80 | (code_point & 0x3F))};
    out.append(bytes, sizeof bytes);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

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
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t end = start;
    if (!is_white_space(next_code_point(text, end)) || end != text.size()) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace shell
