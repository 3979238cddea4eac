/*
 * Exercises the adapter through its public methods against a fake game page: connecting and giving
 * up, the vehicle lookup setting, the dump schedule, reads from a page cut short, and the
 * monitor's reasons to keep or end a connection. The fixtures supply the page folder, the game and
 * the process list, and the tests judge by results, status and captured log lines. A log capture
 * has to exist before the event it should see. Changes made by the monitor thread are awaited by
 * polling, and tests that want the monitor out of the way give it a long tick.
 */
#include "adapters/lmu/lmu_adapter.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "adapters/lmu/lmu_getters.hpp"
#include "adapters/lmu/tests/lmu_fixture.hpp"
#include "platform/process.hpp"
#include "platform/shm_testing.hpp"
#include "provider/auto_detect.hpp"
#include "shell/log.hpp"

namespace sim_bridge::lmu {
namespace {

using namespace std::chrono_literals;

// Fields not named here keep their defaults, so counter_look stays at 250 ms and stale_after at
// 3000 ms.
constexpr LmuTiming kFast{.connect_attempts = 10, .attempt_pause = 20ms, .monitor_tick = 10ms};

// Polls every 2 ms and returns as soon as the condition holds, so the limit costs time only when a
// test fails. The steady clock keeps changes of the system time out of it.
template <class F>
bool eventually(F done, std::chrono::milliseconds within = 3s) {
  for (auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return done();
}

// How many records hold `text`, counting up to the first that holds `until` (all when empty).
std::size_t count_of(const shell::log::Capture& log, std::string_view text, std::string_view until = {}) {
  std::size_t n = 0;
  for (const auto& r : log.records()) {
    // The record holding `until` ends the count before it is looked at, so it is not counted even
    // if it holds `text` too.
    if (!until.empty() && r.message.find(until) != std::string::npos) break;
    // Adds 0 or 1 per record: a message that holds the text twice counts once.
    n += r.message.find(text) != std::string::npos;
  }
  return n;
}

// The folder is a fixture member, so it is in place before a test creates pages or adapters and
// outlives those local to the test.
class LmuAdapterTest : public ::testing::Test {
 protected:
  platform::shm::ScopedFolder folder_;
};

TEST_F(LmuAdapterTest, ConnectWithoutTheGameGivesUpAfterTenAttempts) {
  LmuAdapter adapter(kFast);
  const auto started = std::chrono::steady_clock::now();
  const auto result = adapter.connect();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), BridgeError::not_connected("LMU shared memory (LMU_Data) not available"));
  // Ten attempts have nine pauses between them, so giving up takes at least 9 * 20 = 180 ms. Only
  // this lower bound is tested, since a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 9 * kFast.attempt_pause);
  EXPECT_FALSE(adapter.is_connected());
  // The getters report their own message, not the one connect gave.
  EXPECT_EQ(adapter.get_session().error(), BridgeError::not_connected("LMU not connected"));
}

TEST_F(LmuAdapterTest, APageSmallerThanTheLayoutIsNotTheGame) {
  // One byte short of the layout is enough to be refused, with the same message as a page that is
  // not there.
  testing::LmuGame small(layout::kPageSize - 1);
  LmuAdapter adapter(kFast);
  const auto result = adapter.connect();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "LMU shared memory (LMU_Data) not available");
}

TEST_F(LmuAdapterTest, APageThatAppearsLateIsConnected) {
  // Declared before the thread that fills it, so that the thread is joined before the game is
  // destroyed, even when an assertion leaves the test early.
  std::optional<testing::LmuGame> game;
  std::jthread appear([&] {
    // 70 ms falls after the first few attempts, nominally at 0, 20, 40 and 60 ms, and well before
    // the tenth.
    std::this_thread::sleep_for(kFast.attempt_pause * 3 + 10ms);
    game.emplace();
  });
  shell::log::Capture log;
  // The 1 s tick keeps the monitor from acting on the motionless page while the test runs.
  LmuAdapter adapter(LmuTiming{.connect_attempts = 10, .attempt_pause = 20ms, .monitor_tick = 1s});
  ASSERT_TRUE(adapter.connect());
  EXPECT_TRUE(log.contains("Connected to LMU native shared memory"));
  EXPECT_TRUE(log.contains(
      "LMU vehicle lookup is empty \u2014 cars are named by the game's vehicle names until a lookup is set"));
  const ConnectionStatus s = adapter.status();
  EXPECT_TRUE(s.connected && s.detected);
  EXPECT_EQ(s.quality, 1.0f);
  EXPECT_EQ(s.adapter, "LMU (native shared memory)");
  EXPECT_EQ(adapter.capabilities().adapter_name, "Le Mans Ultimate (dashvane/rF2)");
  EXPECT_EQ(adapter.capabilities().simulator, SimulatorKind::LeMansUltimate);
  appear.join();
  ASSERT_TRUE(adapter.disconnect());
}

TEST_F(LmuAdapterTest, TheVehicleLookupSetting) {
  testing::LmuGame game;
  LmuAdapter adapter(LmuTiming{.monitor_tick = 1s});
  ASSERT_TRUE(adapter.connect());
  // The warning belongs to a connected adapter with an empty table; the last line of this test
  // shows it gone after disconnecting.
  const std::vector<std::string> warning{
      "Vehicle lookup not loaded \u2014 cars are named by the game's vehicle names."};
  EXPECT_EQ(adapter.status().warnings, warning);

  shell::log::Capture log;
  adapter.configure("vehicle_lookup", R"( {"oreca.veh": "Oreca 07"} )");
  EXPECT_TRUE(log.contains("LMU vehicle lookup loaded: 1 entries"));
  EXPECT_TRUE(adapter.status().warnings.empty());

  // In turn: an array instead of an object, a value that is not a string, text after the object,
  // and no text at all.
  for (std::string_view bad : {R"(["oreca.veh"])", R"({"oreca.veh": 7})", R"({"a": "b"} x)", ""}) {
    SCOPED_TRACE(bad);
    const std::size_t warned = count_of(log, "Failed to parse vehicle_lookup JSON: ");
    adapter.configure("vehicle_lookup", bad);
    // The capture keeps earlier records, so each bad value must add exactly one to the count taken
    // before it.
    EXPECT_EQ(count_of(log, "Failed to parse vehicle_lookup JSON: "), warned + 1);
    EXPECT_TRUE(adapter.status().warnings.empty());  // the table stays as it was
  }
  // Keys are matched with their case. The unknown key is only logged, and its "{}" does not empty
  // the table.
  adapter.configure("Vehicle_Lookup", "{}");
  EXPECT_TRUE(log.contains("LMU: unknown config key 'Vehicle_Lookup'"));
  EXPECT_TRUE(adapter.status().warnings.empty());
  // Under the right key an empty object is valid: it replaces the table, so the warning comes
  // back.
  adapter.configure("vehicle_lookup", "{}");
  EXPECT_EQ(adapter.status().warnings, warning);
  EXPECT_EQ(adapter.apply_config()->warnings, warning);
  ASSERT_TRUE(adapter.disconnect());
  EXPECT_TRUE(adapter.status().warnings.empty());
}

TEST_F(LmuAdapterTest, TheDumpComesAtTheFirstSixtyFirstAndTwoHundredFortyFirstCall) {
  testing::LmuGame game;
  LmuAdapter adapter(LmuTiming{.monitor_tick = 1s});
  EXPECT_FALSE(adapter.get_session());  // not connected: not counted
  ASSERT_TRUE(adapter.connect());
  // The counter is shared by the whole process, so calls made by earlier tests have to be wiped
  // out first.
  lmu_dump_counter() = 0;
  shell::log::Capture log;
  // One call beyond the 241st, to show that the last dump is not repeated straight after.
  for (int call = 1; call <= 242; ++call) ASSERT_TRUE(adapter.get_session());
  std::vector<std::string> dumps;
  for (const auto& r : log.records()) {
    // A dump writes this line once, so counting it counts dumps.
    if (r.message.find("] Vehicle lookup: ") != std::string::npos) dumps.push_back(r.message);
  }
  // The label is the counter before the call, one less than the call's ordinal: the 61st call is
  // #60.
  EXPECT_EQ(dumps, (std::vector<std::string>{"[shm dump #0] Vehicle lookup: 0 entries loaded",
                                             "[shm dump #60] Vehicle lookup: 0 entries loaded",
                                             "[shm dump #240] Vehicle lookup: 0 entries loaded"}));
  EXPECT_EQ(lmu_dump_counter().load(), 242u);
}

// The game re-creates its page with O_TRUNC under the live reads of the getters: they answer
// from the page cut short as from an empty page, thirty times in a row, and read the game again
// each time its bytes are back.
TEST_F(LmuAdapterTest, GettersAnswerFromAPageCutShortAndReadItAgainOnceItIsBack) {
  testing::LmuGame game;
  game.car(0, 7, true, 0);
  game.scoring_text(0, layout::scoring::kDriverName, layout::scoring::kDriverNameSize, "Ada");
  LmuAdapter adapter(LmuTiming{.monitor_tick = 1s});
  ASSERT_TRUE(adapter.connect());
  ASSERT_EQ(adapter.get_player()->name, "Ada");

  for (int round = 0; round < 30; ++round) {
    // The bytes are kept so that the same page can be given back at the end of the round.
    const auto bytes = platform::shm::cut_page(layout::kMappingName);
    // These four must still give a value from the cut page. The driver and extras calls further
    // down only have to return, so their results are dropped.
    EXPECT_TRUE(adapter.get_telemetry()) << round;
    EXPECT_TRUE(adapter.get_extended_telemetry()) << round;
    EXPECT_TRUE(adapter.get_session()) << round;
    EXPECT_TRUE(adapter.get_standings()) << round;
    (void)adapter.get_driver(7);
    (void)adapter.get_extras();
    const auto player = adapter.get_player();
    // Either an error or a nameless player is accepted, but never the old name.
    EXPECT_TRUE(!player || player->name.empty()) << round;
    EXPECT_TRUE(adapter.status().connected) << round;
    platform::shm::restore_page(layout::kMappingName, bytes);
    // Read through the same adapter without a new connect, so the existing mapping has to see the
    // restored bytes.
    ASSERT_EQ(adapter.get_player()->name, "Ada") << round;
  }
  ASSERT_TRUE(adapter.disconnect());
}

// Adds a process list under the test's control and a game page. As members they outlive the
// adapter in the test body, and with it the monitor thread that may use them.
class LmuMonitorTest : public LmuAdapterTest {
 protected:
  testing::FakeProcesses processes_;
  testing::LmuGame game_;
};

TEST_F(LmuMonitorTest, AnIdlePageWithTheGameRunningStaysConnected) {
  // The full Windows path and the capitals show that the game is recognised by its file name,
  // whatever the case.
  processes_.start(4242, "C:\\Games\\Le Mans Ultimate\\LMU.EXE");
  shell::log::Capture log;
  LmuAdapter adapter(kFast);
  ASSERT_TRUE(adapter.connect());
  // The "10s" is fixed text: with 10 ms ticks the line has to come within the 3 s that eventually
  // waits.
  ASSERT_TRUE(eventually(
      [&] { return log.contains("LMU shared memory idle for 10s but process still running (menus/loading)"); }));
  // Four more ticks, so that a message repeated at each tick would show in the count below.
  std::this_thread::sleep_for(kFast.monitor_tick * 4);
  EXPECT_EQ(adapter.status().error, "Le Mans Ultimate is not updating its data (paused, in a menu or not responding)");
  // Moving the counters is what ends the idle spell; the page's other contents play no part in
  // this step.
  game_.tick_counters();
  ASSERT_TRUE(eventually([&] { return log.contains("LMU shared memory resumed after "); }));
  EXPECT_EQ(adapter.status().error, std::nullopt);
  // Once for the whole idle spell; the page left alone after its resume may go idle again.
  EXPECT_EQ(count_of(log, "idle for 10s but process still running", "LMU shared memory resumed after "), 1u);
  EXPECT_TRUE(adapter.is_connected());
  ASSERT_TRUE(adapter.disconnect());
}

TEST_F(LmuMonitorTest, AGoneGameEndsTheConnection) {
  // Something else is running and the page stays in place, so only the missing game process can
  // end the connection.
  processes_.start(17, "/usr/bin/bash");
  shell::log::Capture log;
  LmuAdapter adapter(kFast);
  ASSERT_TRUE(adapter.connect());
  ASSERT_TRUE(eventually([&] { return !adapter.is_connected(); }));
  EXPECT_TRUE(log.contains("LMU process no longer running \u2014 disconnecting"));
  EXPECT_EQ(adapter.get_telemetry().error(), BridgeError::not_connected("LMU not connected"));
  EXPECT_FALSE(adapter.status().connected);
}

// The game quits and takes its page with it: the first idle tick ends the connection, without
// waiting out the idle spell before the process list is asked.
TEST_F(LmuMonitorTest, ARemovedPageEndsTheConnectionAtTheFirstIdleTick) {
  processes_.start(4242, "C:\\Games\\Le Mans Ultimate\\LMU.EXE");
  shell::log::Capture log;
  LmuAdapter adapter(LmuTiming{.connect_attempts = 10, .attempt_pause = 20ms, .monitor_tick = 50ms});
  ASSERT_TRUE(adapter.connect());
  // The game's process is still listed, so the removed page has to be the reason for the
  // disconnect; the log checks below confirm that path.
  platform::shm::Mapping::remove(layout::kMappingName);
  ASSERT_TRUE(eventually([&] { return !adapter.is_connected(); }));
  EXPECT_TRUE(log.contains("LMU shared memory removed \u2014 disconnecting"));
  EXPECT_FALSE(log.contains("LMU process no longer running"));
  EXPECT_EQ(adapter.get_telemetry().error(), BridgeError::not_connected("LMU not connected"));
}

TEST_F(LmuMonitorTest, DisconnectEndsTheMonitorWithoutAskingForProcesses) {
  // The recorder takes the place of the process runner and notes each call, so an empty list
  // proves that the monitor asked for nothing.
  auto recorder = std::make_shared<platform::process::Recorder>();
  platform::process::ScopedRunner runner(recorder);
  LmuAdapter adapter(LmuTiming{.monitor_tick = 50ms});
  ASSERT_TRUE(adapter.connect());
  ASSERT_TRUE(adapter.disconnect());
  // 400 ms is eight ticks of 50 ms, while five idle ticks would take 250 ms.
  std::this_thread::sleep_for(400ms);  // well past five idle ticks
  EXPECT_TRUE(recorder->calls().empty());
}

// Extra text is allowed between "le mans ultimate" and ".exe", as in the beta name. The refused
// names show that both ends count: nothing may stand before "lmu.exe" or after it, and the ending
// is required.
TEST(LmuImageName, TheGamesProcessNames) {
  const std::pair<std::string_view, bool> cases[] = {
      {"lmu.exe", true},
      {"lmu64.exe", true},
      {"lemansultimate.exe", true},
      {"le mans ultimate.exe", true},
      {"le mans ultimate (beta) x64.exe", true},
      {"lmu.exe.bak", false},
      {"le mans ultimate", false},
      {"xlmu.exe", false},
  };
  for (auto [name, game] : cases) EXPECT_EQ(is_lmu_image_name(name), game) << name;
}

}  // namespace
}  // namespace sim_bridge::lmu
