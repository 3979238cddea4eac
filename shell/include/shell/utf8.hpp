// UTF-8 text checks shared by every layer (the shell's JSON and log filter, the platform's text
// conversions, the readers of other programs' data).
#pragma once

#include <string_view>

namespace shell {

// True when `text` is well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view text);

}  // namespace shell
