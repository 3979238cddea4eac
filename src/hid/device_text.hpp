// Texts of the HID library's device records: paths are bytes, device strings are wide strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// The bytes read as UTF-8, every invalid sequence (each maximal bad subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A device string counts as text only when it is present and every unit is one UTF-16 code unit
// that is no surrogate: a character outside the Basic Multilingual Plane makes it absent, as it
// does where wide strings are UTF-16. Present and empty gives the empty text.
std::optional<std::string> device_text(const wchar_t* wide);

}  // namespace vantorel
