/*
 * Converts a wide device string to UTF-8, giving up the whole text at the first unit it rejects.
 */
#include "hid/device_text.hpp"

#include "shell/utf8.hpp"

#include <cstdint>

namespace vantorel {

std::optional<std::string> device_text(const wchar_t* wide) {
  if (!wide) return std::nullopt;
  std::string out;
  for (const wchar_t* p = wide; *p; ++p) {
    const auto unit = static_cast<std::uint32_t>(*p);
    // Where wchar_t has 32 bits, U+1F3AE arrives as one unit above 0xFFFF.
    if (unit > 0xFFFF || (unit >= 0xD800 && unit <= 0xDFFF)) return std::nullopt;
    shell::append_utf8(out, static_cast<char32_t>(unit));
  }
  return out;
}

}  // namespace vantorel
