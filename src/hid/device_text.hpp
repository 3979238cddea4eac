// Texts of the HID library's device records that are wide strings (paths are bytes, read with
// shell::utf8_lossy).
#pragma once

#include <optional>
#include <string>

namespace vantorel {

// A device string counts as text only when it is present and every unit is one UTF-16 code unit
// that is no surrogate: a character outside the Basic Multilingual Plane makes it absent, as it
// does where wide strings are UTF-16. Present and empty gives the empty text.
std::optional<std::string> device_text(const wchar_t* wide);

}  // namespace vantorel
