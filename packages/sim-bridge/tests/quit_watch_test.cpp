// The quit watch against set time points, answers of the test's own for the pages and a fake
// process list: when it looks, and whether a look keeps the connection or ends it.
#include "adapters/quit_watch.hpp"

#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using sim_bridge::QuitWatch;
using sim_bridge::SimulatorKind;

TEST(QuitWatch, LooksOnlyAfterAMomentOfSilenceAndQuitsOnlyWhenThePagesOrTheProcessAreGone) {
  struct Case {
    const char* what;
    std::optional<QuitWatch::Clock::duration> alive;         // the pages last moved, from the start
    std::optional<QuitWatch::Clock::duration> earlier_look;  // a look that kept the connection
    QuitWatch::Clock::duration now;
    bool published, running;
    bool looks;
    std::optional<std::string> quit;
  };
  const Case cases[] = {
      {"silent for less than the moment", {}, {}, 999ms, false, false, false, {}},
      {"silent for the moment, pages and process there", {}, {}, 1s, true, true, true, {}},
      {"pages gone", {}, {}, 1s, false, true, true, "its shared memory is gone"},
      {"process gone", {}, {}, 1s, true, false, true, "its process is no longer running"},
      {"pages and process gone", {}, {}, 2s, false, false, true, "its shared memory is gone"},
      {"the pages moved less than a moment ago", 5s, {}, 5500ms, false, false, false, {}},
      {"the pages moved a moment ago", 5s, {}, 6s, true, false, true, "its process is no longer running"},
      {"looked less than a moment ago", {}, 1s, 1999ms, false, false, false, {}},
      {"looked a moment ago", {}, 1s, 2s, false, true, true, "its shared memory is gone"},
      {"looked a moment ago, pages and process there", {}, 1s, 2s, true, true, true, {}},
  };
  for (const Case& c : cases) {
    sim_bridge::testing::FakeProcesses processes;
    processes.run("acs.exe");
    const QuitWatch::Clock::time_point start{};
    QuitWatch watch(SimulatorKind::AssettoCorsa, 1s, start);
    if (c.alive) watch.alive(start + *c.alive);
    if (c.earlier_look) {
      bool looked = false;
      ASSERT_EQ(watch.quit([&] { return looked = true; }, start + *c.earlier_look), std::nullopt) << c.what;
      ASSERT_TRUE(looked) << c.what;
    }
    if (!c.running) processes.quit("acs.exe");
    bool looked = false;
    const auto quit = watch.quit(
        [&] {
          looked = true;
          return c.published;
        },
        start + c.now);
    EXPECT_EQ(looked, c.looks) << c.what;
    EXPECT_EQ(quit, c.quit) << c.what;
  }
}

}  // namespace
