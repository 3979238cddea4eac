// UTF-8 text shared by every layer: the check (the shell's JSON and log filter, the store), the
// lossy reading of other programs' bytes (device paths, process and file names, game pages) and
// the encoding of one code point. One rule for a broken sequence everywhere: each maximal bad
// subpart (a byte that starts no sequence, or the longest start of a well-formed sequence that
// breaks off or is cut short) reads as one U+FFFD, as the WHATWG decoder and Unicode's
// recommended practice read it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// What a broken sequence, or a value that is no character, reads as.
inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// True when `text` is well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view text);

// The code point that starts at `text[at]`, `at` moved past it; a maximal bad subpart reads as
// one U+FFFD and `at` moves past the whole subpart. `at` must be below `text.size()`.
char32_t next_code_point(std::string_view text, std::size_t& at);

// `bytes` read as UTF-8, each maximal bad subpart replaced by U+FFFD; valid text comes back
// byte for byte.
std::string utf8_lossy(std::string_view bytes);

// `code_point` appended to `out` as UTF-8; a surrogate or a value past U+10FFFF, which no valid
// text holds, appends U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// Unicode's White_Space characters: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t code_point);

// `text` without the white space at either end. Meant for valid text: a bad byte ends the
// trimming on its side.
std::string_view trim_white_space(std::string_view text);

}  // namespace shell
