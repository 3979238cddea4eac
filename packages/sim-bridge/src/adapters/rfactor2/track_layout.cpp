/*
 * Cuts views out of the caller's text and copies them into strings only for the result. Trimming
 * comes first, so blanks after a closing parenthesis don't hide it from the first rule.
 */
#include "adapters/rfactor2/track_layout.hpp"

#include <array>

namespace sim_bridge::rfactor2 {
namespace {

// Plain comparisons ignore the locale and never match the bytes of a multi-byte UTF-8 character.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

struct Split {
  std::string_view name, layout;
};

std::optional<Split> split_parenthesis(std::string_view text) {
  if (text.size() < 2 || text.back() != ')') return std::nullopt;
  const auto open = text.substr(0, text.size() - 1).rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  // "Hill (GP)" has size 9 and open 5, so the layout is the 9 - 5 - 2 = 2 characters from 6.
  Split s{trim(text.substr(0, open)), trim(text.substr(open + 1, text.size() - open - 2))};
  if (s.name.empty() || s.layout.empty()) return std::nullopt;
  return s;
}

std::optional<Split> split_separator(std::string_view text) {
  // Order beats position: "A, B - C" splits at " - " into "A, B" and "C". The blanks keep
  // hyphenated names whole.
  static constexpr std::array<std::string_view, 4> kSeparators{" - ", " / ", " | ", ", "};
  for (std::string_view sep : kSeparators) {
    const auto at = text.rfind(sep);
    if (at == std::string_view::npos) continue;
    Split s{trim(text.substr(0, at)), trim(text.substr(at + sep.size()))};
    if (!s.name.empty() && !s.layout.empty()) return s;
  }
  return std::nullopt;
}

}  // namespace

TrackName split_track_layout(std::string_view text) {
  const std::string_view trimmed = trim(text);
  std::optional<Split> split = split_parenthesis(trimmed);
  if (!split) split = split_separator(trimmed);
  if (!split) return {std::string(trimmed), std::nullopt, std::string(trimmed)};
  TrackName out{std::string(split->name), std::string(split->layout), {}};
  out.display = out.name + " - " + *out.layout;
  return out;
}

}  // namespace sim_bridge::rfactor2
