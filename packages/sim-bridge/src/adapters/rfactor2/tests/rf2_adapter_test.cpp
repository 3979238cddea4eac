/*
 * Drives RFactor2Adapter through its public calls while a test plug-in plays the game's side of
 * the shared memory. A typical test creates the plug-in, connects, changes a buffer inside an
 * update and then polls a getter, because the adapter picks up changes in the background rather
 * than during the call. The other tests cover what happens without a plug-in, with a buffer caught
 * in mid-write, with buffers cut short, when the game quits and when telemetry subscriptions end.
 */
#include "adapters/rfactor2/rfactor2_adapter.hpp"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/shm_testing.hpp"
#include "rfactor2/tests/rf2_fixture.hpp"
#include "shell/log.hpp"
#include "support/sim_machine.hpp"

namespace sim_bridge::rfactor2 {
namespace {

using namespace std::chrono_literals;
using Buffer = dashvane::rf2_layout::Buffer;
namespace S = dashvane::rf2_layout::scoring;
namespace V = dashvane::rf2_layout::vehicle_scoring;
namespace T = dashvane::rf2_layout::telemetry;
namespace VT = dashvane::rf2_layout::vehicle_telemetry;

// The suites' plug-ins run with no game process: the quit watch is kept out of their way.
constexpr Rf2Timing kFast{
    .connect_deadline = 150ms, .open_retry = 10ms, .idle_step = 1ms, .pass_pause = 2ms, .quit_check = 1h};

// Polls `done` until it holds or two seconds pass.
template <class F>
bool eventually(F done) {
  // The steady clock keeps the limit at two seconds even if the system time is changed during the
  // test.
  for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return done();
}

// GoogleTest builds a new fixture for each test, so folder_ exists before the body runs and
// outlives the plug-ins and adapters declared in it.
class Rf2AdapterTest : public ::testing::Test {
 protected:
  platform::shm::ScopedFolder folder_;
};

// No plug-in is created here, so connect finds nothing to open and gives up after the 150 ms of
// kFast. The error has to be an ordinary result, and the getters must refuse afterwards.
TEST_F(Rf2AdapterTest, ConnectWithoutThePluginFailsAtTheDeadline) {
  shell::log::Capture log;
  RFactor2Adapter adapter(kFast);
  const auto result = adapter.connect();
  // ASSERT rather than EXPECT: the next line reads the error, which exists only when the result
  // holds no value.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), BridgeError::not_connected("rFactor 2 not running or shared memory plugin not installed"));
  EXPECT_FALSE(adapter.is_connected());
  EXPECT_EQ(adapter.status().quality, 0.0f);
  EXPECT_TRUE(log.contains("Attempting to connect to rFactor 2 via dashvane rF2..."));
  EXPECT_EQ(adapter.get_telemetry().error(), BridgeError::not_connected("rF2/LMU not connected"));
}

// These calls are made without connecting, so they must not depend on the plug-in being there.
TEST_F(Rf2AdapterTest, CapabilitiesAndStatus) {
  RFactor2Adapter rf2;
  EXPECT_EQ(rf2.capabilities().adapter_name, "rFactor 2 (dashvane)");
  EXPECT_EQ(rf2.capabilities().simulator, SimulatorKind::RFactor2);
  EXPECT_EQ(rf2.capabilities().telemetry_rate, 60u);
  EXPECT_FALSE(rf2.capabilities().gap_calculations);
  EXPECT_TRUE(rf2.capabilities().fuel_calculations);
  EXPECT_EQ(rf2.apply_config()->adapter, rf2.status().adapter);
}

// Goes through one whole connection: idle buffers right after connect, a writer thread that keeps
// them moving, and then a disconnect while that thread is still writing.
TEST_F(Rf2AdapterTest, PublishesWhatThePluginWritesUntilDisconnected) {
  dashvane::testing::Rf2Plugin plugin;
  RFactor2Adapter adapter(kFast);
  {
    shell::log::Capture log;
    ASSERT_TRUE(adapter.connect());
    EXPECT_TRUE(log.contains("Connected to rFactor 2 via dashvane rF2"));
  }
  const ConnectionStatus status = adapter.status();
  EXPECT_TRUE(status.connected && status.detected);
  EXPECT_EQ(status.quality, 1.0f);
  EXPECT_EQ(status.adapter, "rFactor 2 (dashvane/rF2)");
  // No buffer has moved since connect: the status says the game is not updating them.
  EXPECT_EQ(status.error, "rFactor 2 is not updating its data (paused, in a menu or not responding)");

  // Nothing moved since connect: the getters answer from the buffers as connect read them.
  EXPECT_EQ(adapter.get_telemetry()->rpm, 0.0f);
  EXPECT_TRUE(adapter.get_player()->is_player);
  EXPECT_TRUE(adapter.get_standings()->drivers.empty());
  EXPECT_GT(adapter.get_standings()->updated_at, 0u);
  EXPECT_EQ(adapter.get_session()->session_state, SimSessionState::GetInCar);

  // Declared after the plug-in and the adapter, so it is destroyed first: the jthread destructor
  // requests a stop and joins, and the lambda never touches a destroyed plug-in.
  std::jthread writer([&](std::stop_token stop) {
    // The engine speed starts at 1000 and only grows, so a reading of 1000 or more cannot be the 0
    // seen before the writer started.
    double rpm = 1000;
    while (!stop.stop_requested()) {
      plugin.update(Buffer::scoring, [&] {
        plugin.put(Buffer::scoring, S::kNumVehicles, std::int32_t{1});
        // The same id 4 goes into the scoring and the telemetry record; that is what ties the
        // engine speed to the player's car.
        plugin.put_scoring_vehicle(0, V::kId, std::int32_t{4});
        plugin.put_scoring_vehicle(0, V::kIsPlayer, std::uint8_t{1});
        plugin.put_scoring_vehicle(0, V::kPlace, std::uint8_t{1});
        plugin.put_scoring_vehicle_text(0, V::kDriverName, V::kDriverNameSize, "Ana");
        // The part after " - " is the layout, which is why the session's track config is expected
        // to be "Short".
        plugin.put_text(Buffer::scoring, S::kTrackName, S::kTrackNameSize, "North - Short");
      });
      plugin.update(Buffer::telemetry, [&] {
        plugin.put(Buffer::telemetry, T::kNumVehicles, std::int32_t{1});
        plugin.put_telemetry_vehicle(0, VT::kId, std::int32_t{4});
        plugin.put_telemetry_vehicle(0, VT::kEngineRPM, rpm);
      });
      rpm += 1;
      std::this_thread::sleep_for(1ms);
    }
  });
  // The getters below are dereferenced without a check of their own, so this wait for the writer's
  // data has to come first.
  EXPECT_TRUE(eventually([&] { return adapter.get_telemetry()->rpm >= 1000.0f; }));
  // With the buffers moving again, the "not updating" message seen after connect has to be gone.
  EXPECT_EQ(adapter.status().error, std::nullopt);
  EXPECT_EQ(adapter.get_player()->name, "Ana");
  EXPECT_EQ(adapter.get_driver(4)->car_idx, 4);
  EXPECT_EQ(adapter.get_session()->track.config, "Short");
  const Standings standings = *adapter.get_standings();
  ASSERT_EQ(standings.standings.size(), 1u);
  EXPECT_EQ(standings.leader_idx, 4);
  EXPECT_GT(standings.updated_at, 0u);
  ASSERT_TRUE(std::holds_alternative<extras::RFactor2>(*adapter.get_extras()));

  ASSERT_TRUE(adapter.disconnect());
  EXPECT_FALSE(adapter.is_connected());
  // All seven data getters must give this same error, although the writer is still filling the
  // buffers: a disconnected adapter does not serve what it read before.
  const BridgeError gone = BridgeError::not_connected("rF2/LMU not connected");
  EXPECT_EQ(adapter.get_telemetry().error(), gone);
  EXPECT_EQ(adapter.get_extended_telemetry().error(), gone);
  EXPECT_EQ(adapter.get_session().error(), gone);
  EXPECT_EQ(adapter.get_standings().error(), gone);
  EXPECT_EQ(adapter.get_driver(4).error(), gone);
  EXPECT_EQ(adapter.get_player().error(), gone);
  EXPECT_EQ(adapter.get_extras().error(), gone);
}

// rFactor 2 quits: the plug-in's buffers go, or the game's process does. Either ends the
// connection, and the getters then say so, rather than serving the last snapshot for ever.
TEST_F(Rf2AdapterTest, TheConnectionEndsWhenTheGameQuits) {
  struct Case {
    const char* how;
    const char* reason;
    bool remove_buffers;
    bool torn = false;  // the game died in the middle of a write: begin one ahead of end for good
  };
  // The first case takes the buffers away and leaves the process running; the other two end the
  // process and leave the buffers in place. The reason in the log must tell these apart.
  const Case cases[] = {
      {"buffers removed", "its shared memory is gone", true},
      {"process ended", "its process is no longer running", false},
      {"process ended mid-write", "its process is no longer running", false, true},
  };
  constexpr const char* kProcess = "rFactor2.exe";
  for (const auto& c : cases) {
    testing::FakeProcesses machine;
    machine.run(kProcess);
    // Held by pointer so that the "buffers removed" case can destroy the plug-in while the adapter
    // is still connected.
    auto plugin = std::make_unique<dashvane::testing::Rf2Plugin>();
    Rf2Timing timing = kFast;
    // The one-hour check of kFast would never fire within the two seconds that eventually waits;
    // 20 ms leaves room for many checks.
    timing.quit_check = 20ms;
    RFactor2Adapter adapter(timing);
    ASSERT_TRUE(adapter.connect()) << c.how;
    // Silent but there (menus, a pause): the watch looks and keeps the connection, or it would
    // not look again.
    ASSERT_TRUE(machine.wait_for_reads(2)) << c.how;
    ASSERT_TRUE(adapter.is_connected()) << c.how;

    // Begins after connect, so the quit message can only come from the end of this connection.
    shell::log::Capture log;
    // Done before the process quits, so the watch meets buffers whose write will never be
    // completed and must still notice the quit.
    if (c.torn) {
      for (auto b : {Buffer::scoring, Buffer::telemetry})
        plugin->set_versions(b, plugin->version(b) + 1, plugin->version(b));
    }
    if (c.remove_buffers)
      plugin.reset();
    else
      machine.quit(kProcess);
    EXPECT_TRUE(eventually([&] { return !adapter.is_connected(); })) << c.how;
    EXPECT_EQ(adapter.get_session().error(), BridgeError::not_connected("rF2/LMU not connected")) << c.how;
    EXPECT_TRUE(log.contains(fmt::format("rFactor 2 has quit ({}), disconnecting", c.reason))) << c.how;
  }
}

// Connects twice with no disconnect in between. A change made after the second connect has to
// arrive, which shows that replacing the reader leaves a working one.
TEST_F(Rf2AdapterTest, ASecondConnectReplacesTheReader) {
  dashvane::testing::Rf2Plugin plugin;
  RFactor2Adapter adapter(kFast);
  ASSERT_TRUE(adapter.connect());
  ASSERT_TRUE(adapter.connect());
  plugin.update(Buffer::scoring, [&] { plugin.put(Buffer::scoring, S::kMaxLaps, std::int32_t{9}); });
  EXPECT_TRUE(eventually([&] { return adapter.get_session()->laps_total == 9; }));
}

// The plug-in re-creates its buffers with O_TRUNC under the updater: the adapter keeps its last
// snapshot and the getters answer from it through thirty cuts and restores in a row, then the
// restored buffers are read again.
TEST_F(Rf2AdapterTest, BuffersCutShortKeepTheLastSnapshotAndTheGettersAnswer) {
  dashvane::testing::Rf2Plugin plugin;
  RFactor2Adapter adapter(kFast);
  ASSERT_TRUE(adapter.connect());
  plugin.update(Buffer::scoring, [&] { plugin.put(Buffer::scoring, S::kMaxLaps, std::int32_t{9}); });
  // The snapshot must hold 9 before the first cut; otherwise the checks in the loop could not tell
  // a kept snapshot from one that was never filled.
  ASSERT_TRUE(eventually([&] { return adapter.get_session()->laps_total == 9; }));

  for (int round = 0; round < 30; ++round) {
    // Filled in the order of kBuffers, and restored below by the same index, so each buffer gets
    // its own bytes back.
    std::vector<std::vector<std::byte>> saved;
    for (const auto& b : dashvane::rf2_layout::kBuffers)
      saved.push_back(platform::shm::cut_page(dashvane::rf2_mapping_name(b.name)));
    std::this_thread::sleep_for(3 * kFast.pass_pause);  // a few updater passes over the cut buffers
    EXPECT_EQ(adapter.get_session()->laps_total, 9) << round;
    EXPECT_TRUE(adapter.get_telemetry()) << round;
    EXPECT_TRUE(adapter.get_standings()) << round;
    EXPECT_TRUE(adapter.status().connected) << round;
    for (std::size_t i = 0; i < saved.size(); ++i)
      platform::shm::restore_page(dashvane::rf2_mapping_name(dashvane::rf2_layout::kBuffers[i].name), saved[i]);
  }

  // 10 differs from the 9 kept so far, so only a fresh read of the restored buffers can satisfy
  // the wait.
  plugin.update(Buffer::scoring, [&] { plugin.put(Buffer::scoring, S::kMaxLaps, std::int32_t{10}); });
  EXPECT_TRUE(eventually([&] { return adapter.get_session()->laps_total == 10; }));
}

TEST_F(Rf2AdapterTest, ATornBufferAtConnectFailsWithinTheDeadline) {
  dashvane::testing::Rf2Plugin plugin;
  // Begin 6 against end 5 marks a write in progress, and no writer is there to finish it, so
  // retrying cannot help and connect has to stop at its deadline.
  plugin.set_versions(Buffer::telemetry, 6, 5);
  RFactor2Adapter adapter(kFast);
  const auto started = std::chrono::steady_clock::now();
  const auto result = adapter.connect();
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().message,
      "rFactor 2 shared memory could not be read: $rFactor2SMMP_Telemetry$: Page was in the process of being written");
  // Far above the 150 ms deadline, so a slow machine does not fail the test, yet low enough to
  // catch a connect that keeps retrying.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_FALSE(adapter.is_connected());
}

// Subscribing works without a connection. One unsubscribe closes the channel for both holders, and
// a later subscribe must get an open channel rather than the closed one.
TEST_F(Rf2AdapterTest, SubscribersShareOneChannelUntilUnsubscribe) {
  RFactor2Adapter adapter;
  auto a = adapter.subscribe_telemetry();
  auto b = adapter.subscribe_telemetry();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->closed());
  ASSERT_TRUE(adapter.unsubscribe_telemetry());
  EXPECT_TRUE(a->closed());
  EXPECT_TRUE(b->closed());
  auto c = adapter.subscribe_telemetry();
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->closed());
}

}  // namespace
}  // namespace sim_bridge::rfactor2
