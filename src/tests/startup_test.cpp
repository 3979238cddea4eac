/*
 * Checks two start-up helpers against fixed inputs: the minimized flag, found at any later
 * position but only as an exact, case-sensitive argument, and the tray tooltip.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Startup, MinimizedFlagNeedsTheWholeArgument) {
  struct Case {
    std::vector<std::string> args;
    bool minimized;
  };
  const std::vector<Case> cases = {
      {{"vantorel"}, false},
      {{"vantorel", "--minimized"}, true},
      {{"vantorel", "--x", "--minimized", "--y"}, true},
      {{"vantorel", "--Minimized"}, false},
      {{"vantorel", "--minimized=1"}, false},
      {{"vantorel", "-minimized"}, false},
      {{"vantorel", "--minimized "}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(vantorel::started_minimized(c.args), c.minimized) << c.args.back();
}

// An empty name is still a name and leaves the text after the dash blank; only nullopt gives
// "Connected". When disconnected, the name is ignored.
TEST(Startup, TrayTooltip) {
  EXPECT_EQ(vantorel::tray_tooltip(true, "Button Box"), "Vantorel - Button Box");
  EXPECT_EQ(vantorel::tray_tooltip(true, ""), "Vantorel - ");
  EXPECT_EQ(vantorel::tray_tooltip(true, std::nullopt), "Vantorel - Connected");
  EXPECT_EQ(vantorel::tray_tooltip(false, "Button Box"), "Vantorel - Disconnected");
}

}  // namespace
