// Splitting a simulator's track text into the track's name and its layout.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sim_bridge::rfactor2 {

struct TrackName {
  std::string name;
  std::optional<std::string> layout;
  std::string display;  // "name - layout", or the trimmed text when there is no layout
};

// "Hill (GP)" and "North - Short" give a name and a layout; the last parenthesis, then the last
// " - ", " / ", " | " or ", " (tried in that order) separates them. A text no rule splits into
// two non-empty parts is the name alone.
TrackName split_track_layout(std::string_view text);

}  // namespace sim_bridge::rfactor2
