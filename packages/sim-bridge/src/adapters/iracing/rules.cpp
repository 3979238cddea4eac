// Rules that several iRacing records share: track length, incident limit, colours.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "adapters/iracing/records.hpp"
#include "shell/utf8.hpp"

namespace sim_bridge::iracing {
namespace {

// Skips leading white space and returns a view into `text`, so the result lives no longer than the
// caller's characters. Empty or blank input gives an empty view.
std::string_view first_word(std::string_view text) {
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    // next_code_point moves `i` past the character, so its start is saved first; the word then
    // ends before the space, even a multi-byte one.
    std::size_t at = i;
    bool space = shell::is_white_space(shell::next_code_point(text, i));
    if (!space && start == std::string_view::npos) start = at;
    if (space && start != std::string_view::npos) return text.substr(start, at - start);
  }
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// "5.51 km" gives the word "5.51" and so 5510 metres. The sign is removed by hand because
// from_chars rejects a leading plus.
std::optional<float> track_length_metres(std::string_view text) {
  std::string_view word = first_word(text);
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  float km = 0.0f;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), km);
  // The number must fill the whole word: "5.51km" without a space gives nothing instead of 5510.
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return km * 1000.0f;
}

std::int32_t parse_incident_limit(YamlRef value) {
  if (auto number = value.integer()) {
    // The range is tested on the wide integer, before the cast could change the value.
    const bool fits = *number >= INT32_MIN && *number <= INT32_MAX;
    return fits ? static_cast<std::int32_t>(*number) : 0;
  }
  auto text = value.text();
  if (!text) return 0;
  std::string_view s = *text;
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  // Only digits may follow the one sign, so "+-3" and "17x" both end as 0.
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  // A minus stays for from_chars to read, while a plus has to go.
  std::string_view number = s.front() == '+' ? s.substr(1) : s;
  std::int32_t limit = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), limit);
  if (error != std::errc() || end != number.data() + number.size()) return 0;
  return limit;
}

std::string colour_of(YamlRef value) {
  static constexpr const char* kDefault = "#FFFFFF";
  if (auto i = value.integer()) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Masking keeps the low 24 bits, of a negative integer too. Starting at shift 20 always writes
    // six digits, so 255 becomes "#0000ff" with its leading zeros.
    std::uint32_t rgb = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*i) & 0xFFFFFF);
    std::string out = "#";
    for (int shift = 20; shift >= 0; shift -= 4) out.push_back(kDigits[(rgb >> shift) & 0xF]);
    return out;
  }
  if (auto text = value.text()) {
    std::string_view rest = *text;
    while (rest.starts_with("0x")) rest.remove_prefix(2);
    // The page reaches the front end's styles: only a hex colour passes.
    bool hex_colour =
        (rest.size() == 3 || rest.size() == 6 || rest.size() == 8) && std::all_of(rest.begin(), rest.end(), is_hex);
    return hex_colour ? "#" + std::string(rest) : kDefault;
  }
  return kDefault;
}

}  // namespace sim_bridge::iracing
