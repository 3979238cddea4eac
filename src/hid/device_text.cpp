#include "hid/device_text.hpp"

#include <cstdint>

namespace vantorel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Length of the sequence a lead byte announces and the allowed range of its second byte, so
// that overlong forms, surrogates and values past U+10FFFF are rejected at the second byte.
struct Lead {
  int length;
  std::uint8_t second_min, second_max;
};

Lead lead_of(std::uint8_t b) {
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

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const auto lead = lead_of(b);
    if (lead.length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; a sequence cut short is one replacement.
    std::size_t j = i + 1;
    bool complete = true;
    for (int k = 1; k < lead.length; ++k, ++j) {
      if (j >= bytes.size()) {
        complete = false;
        break;
      }
      const auto c = static_cast<std::uint8_t>(bytes[j]);
      const auto lo = k == 1 ? lead.second_min : std::uint8_t{0x80};
      const auto hi = k == 1 ? lead.second_max : std::uint8_t{0xBF};
      if (c < lo || c > hi) {
        complete = false;
        break;
      }
    }
    if (complete)
      out.append(bytes.substr(i, j - i));
    else
      out += kReplacement;
    i = j;
  }
  return out;
}

std::optional<std::string> device_text(const wchar_t* wide) {
  if (!wide) return std::nullopt;
  std::string out;
  for (const wchar_t* p = wide; *p; ++p) {
    const auto unit = static_cast<std::uint32_t>(*p);
    if (unit > 0xFFFF || (unit >= 0xD800 && unit <= 0xDFFF)) return std::nullopt;
    append_utf8(out, static_cast<char32_t>(unit));
  }
  return out;
}

}  // namespace vantorel
