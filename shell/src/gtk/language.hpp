// The language the page reads in (its <html lang>), which the page tells the window at once and at
// every change, so that a notice of the window's own can speak it once the page can no longer
// draw.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk {

// The script, run at the end of each document, that posts the page's language to the message
// handler `handler`.
std::string language_script(std::string_view handler);

// A language tag is short; anything longer is not one.
inline constexpr std::size_t kLanguageTagLimit = 35;

// The language the page said, empty when it says none; none when what it said is no tag, and the
// window keeps the language it had.
std::optional<std::string> page_language(std::string_view said);

}  // namespace shell::gtk
