/*
 * Checks how a track's text is split into a name, an optional layout and the display form that
 * joins them with " - ". One table holds the inputs, and each row is split once and compared in
 * all three parts.
 */
#include "adapters/rfactor2/track_layout.hpp"

#include <gtest/gtest.h>

namespace sim_bridge::rfactor2 {
namespace {

struct Case {
  const char* text;
  const char* name;
  // No value means that no layout was recognised; in that case the display text equals the name.
  std::optional<std::string> layout;
  const char* display;
};

TEST(SplitTrackLayout, FollowsTheRulesInOrder) {
  const Case cases[] = {
      {"Hill (GP)", "Hill", "GP", "Hill - GP"},
      {"  Hill  ( GP )  ", "Hill", "GP", "Hill - GP"},
      {"North - Short", "North", "Short", "North - Short"},
      {"A - B - C", "A - B", "C", "A - B - C"},  // the last occurrence
      {"A, B / C", "A, B", "C", "A, B - C"},     // " / " before ", "
      {"Circuit | Club", "Circuit", "Club", "Circuit - Club"},
      {"Spa, Endurance", "Spa", "Endurance", "Spa - Endurance"},
      {"Monza (Jr) (Old)", "Monza (Jr)", "Old", "Monza (Jr) - Old"},
      {"Portimao", "Portimao", std::nullopt, "Portimao"},
      {"(GP)", "(GP)", std::nullopt, "(GP)"},           // nothing before the parenthesis
      {"Hill ()", "Hill ()", std::nullopt, "Hill ()"},  // empty layout
      {"Le Mans (GP) - 24h", "Le Mans (GP)", "24h", "Le Mans (GP) - 24h"},
      {" - Short", "- Short", std::nullopt, "- Short"},  // trimmed first, so no " - " remains
      {"   ", "", std::nullopt, ""},
      {"", "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // Adds the input text to failure messages, since the checks below share their lines between
    // all rows.
    SCOPED_TRACE(c.text);
    const TrackName t = split_track_layout(c.text);
    EXPECT_EQ(t.name, c.name);
    EXPECT_EQ(t.layout, c.layout);
    EXPECT_EQ(t.display, c.display);
  }
}

}  // namespace
}  // namespace sim_bridge::rfactor2
