/*
 * Drives ac_pages_connect and ac_pages_wait_update against pages that a fake game publishes in a
 * temporary folder. A test sets fields in the fake's records, publishes them, connects, and may
 * then rewrite a page in place to play the next packet or a status change. Setting a field changes
 * nothing in a page until a publish or write call copies the record there. Nearly all waits carry
 * a deadline, and the elapsed times and outcomes show what ended them.
 */
#include "dashvane/assetto_corsa/page_client.hpp"

#include "ac_test_pages.hpp"
#include "platform/shm_testing.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ac = dashvane::assetto_corsa;
using namespace std::chrono_literals;
using ac::testing::FakeGame;

namespace {

// The deadline is fixed when this is called, so each wait needs its own call. The empty stop token
// never asks for a stop.
dashvane::OpenLimit within(std::chrono::milliseconds ms) { return {{}, std::chrono::steady_clock::now() + ms}; }

class AcPageClientTest : public ::testing::Test {
 protected:
  // Declared before the game so that it is destroyed after it: the game's mappings go first, then
  // the folder.
  platform::shm::ScopedFolder shm_;
  FakeGame game_;
};

// All cases share one game, and each round publishes the pages anew in place of the last ones.
TEST_F(AcPageClientTest, ConnectsAcrossTheAcceptedVersionsAndRefusesOthersWithTheirText) {
  struct Case {
    std::u16string version;
    std::string error;  // empty: connects
  };
  // Covers both ends of the accepted range, the first minor above it, a missing minor and a piece
  // that is no number.
  const Case cases[] = {
      {u"1.0", ""},
      {u"1.4", ""},
      {u"1.7", ""},
      {u"1.8", "Expected shared memory major version in 1.0 - 1.7 range, got 1.8"},
      {u"1", "Shared memory version is missing minor version in: 1"},
      {u"1.x", "Invalid shared memory version string: 1.x"},
  };
  for (const auto& c : cases) {
    ac::testing::set_text(game_.static_page.smVersion, c.version);
    game_.publish_all();
    const auto client = ac::ac_pages_connect(within(2s));
    if (c.error.empty()) {
      ASSERT_TRUE(client.has_value()) << client.error().message;
    } else {
      ASSERT_FALSE(client.has_value());
      EXPECT_EQ(client.error().kind, ac::AcConnectError::Kind::reader);
      EXPECT_EQ(client.error().message, c.error);
    }
  }
}

TEST_F(AcPageClientTest, ReadsTheThreePagesIntoRecords) {
  ac::testing::set_text(game_.static_page.carModel, u"ks_mazda_mx5_cup");
  // The u-umlaut is one UTF-16 unit but two UTF-8 bytes, so the text grows from six units to seven
  // bytes.
  ac::testing::set_text(game_.static_page.playerName, u"J\u00fcrgen");
  game_.physics.speedKmh = 123.5f;
  game_.physics.gear = 4;
  game_.graphics.carCoordinates = {12.5f, 3.0f, -40.25f};
  game_.graphics.flag = 2;
  game_.publish_all();
  const auto client = ac::ac_pages_connect(within(2s));
  ASSERT_TRUE(client.has_value()) << client.error().message;
  const auto& records = client->snapshot();
  EXPECT_EQ(records.static_page->carModel(), "ks_mazda_mx5_cup");
  EXPECT_EQ(records.static_page->playerName(), "J\u00fcrgen");
  // Exact comparison works because 123.5 and the coordinates below have exact binary forms.
  EXPECT_EQ(records.physics->speedKmh, 123.5f);
  EXPECT_EQ(records.physics->gear, 4);
  EXPECT_EQ(records.graphics->carCoordinates(), (ac::Vec3{12.5f, 3.0f, -40.25f}));
  EXPECT_EQ(records.graphics->flag(), ac::AcFlag::yellow);
}

TEST_F(AcPageClientTest, RefusesPagesSmallerThanASessionNeedsBeforeReadingThem) {
  struct Case {
    std::size_t graphics, physics, statics;
    std::string error;
  };
  // In each case one page is a byte too small and the others are large enough. The graphics status
  // is 2 from the start, so connect gets past its status wait to the later pages.
  const Case cases[] = {
      {251, 580, 688, "Shared memory page Local\\acpmf_graphics is too small: 251 bytes, 252 needed"},
      {296, 31, 688, "Shared memory page Local\\acpmf_physics is too small: 31 bytes, 32 needed"},
      {296, 580, 419, "Shared memory page Local\\acpmf_static is too small: 419 bytes, 420 needed"},
  };
  for (const auto& c : cases) {
    game_.publish_graphics(c.graphics);
    game_.publish_physics(c.physics);
    game_.publish_static(c.statics);
    const auto client = ac::ac_pages_connect(within(2s));
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().kind, ac::AcConnectError::Kind::reader);
    EXPECT_EQ(client.error().message, c.error);
  }
}

TEST_F(AcPageClientTest, WaitsUntilTheLimitWhileAPageIsMissingOrTheStatusIsOff) {
  // Nothing published at all.
  auto started = std::chrono::steady_clock::now();
  auto client = ac::ac_pages_connect(within(300ms));
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().kind, ac::AcConnectError::Kind::limit);
  // `started` is taken before the deadline is worked out, so a wait that lasts to the deadline
  // cannot measure less than 300 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

  // A status outside 0 to 3 counts as off: no session to read.
  game_.graphics.status = 7;
  game_.publish_all();
  client = ac::ac_pages_connect(within(250ms));
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().kind, ac::AcConnectError::Kind::limit);

  // Only the static page missing.
  game_.graphics.status = 2;
  // Removing the file takes the page's name away although the game still has it mapped, so a new
  // open cannot find it.
  std::filesystem::remove(platform::shm::path_for(ac::kStaticPageName).value());
  // Status 2 reaches the page here. The physics page is still published, so connect gets as far as
  // the missing static page.
  game_.publish_graphics();
  client = ac::ac_pages_connect(within(300ms));
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().kind, ac::AcConnectError::Kind::limit);
}

TEST_F(AcPageClientTest, ConnectsOnceTheSessionStartsAndThePagesAppear) {
  game_.graphics.status = 0;
  game_.publish_graphics();
  // Connect first waits on the status for about 150 ms, then on the missing physics page for
  // another 100 ms. The thread is joined at the end of the test, while the fixture it uses still
  // exists.
  std::jthread simulator([this] {
    std::this_thread::sleep_for(150ms);
    game_.set_status(1);  // replay counts as a session
    std::this_thread::sleep_for(100ms);
    game_.publish_physics();
    game_.publish_static();
  });
  const auto client = ac::ac_pages_connect(within(3s));
  ASSERT_TRUE(client.has_value()) << client.error().message;
  EXPECT_EQ(client->snapshot().graphics->status(), ac::AcStatus::replay);
}

// The game's statuses: off (0) and anything unknown are no session; a replay (1), a drive (2)
// and a drive paused (3) are, both to connect and to the updates after it.
TEST_F(AcPageClientTest, ReplayLiveAndPauseAreSessionsOffIsNot) {
  game_.publish_all();
  for (const auto& [status, session] : {std::pair{0, false}, {1, true}, {2, true}, {3, true}, {7, false}}) {
    game_.set_status(status);
    auto client = ac::ac_pages_connect(within(150ms));
    ASSERT_EQ(client.has_value(), session) << status;
    if (!session) continue;
    // Connect has already read the current packet, so without a new number the wait would find
    // nothing and end at its limit.
    game_.next_physics_packet();
    EXPECT_EQ(ac::ac_pages_wait_update(*client, within(1s)).outcome, ac::AcWaitOutcome::snapshot) << status;
  }
}

TEST_F(AcPageClientTest, StopEndsTheConnectWait) {
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  // With no deadline and no page published, the stop is the one thing that can end this call.
  const auto client = ac::ac_pages_connect({stop.get_token(), std::nullopt});
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().kind, ac::AcConnectError::Kind::limit);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(AcPageClientTest, APhysicsPacketReplacesOnlyThePhysicsRecord) {
  game_.publish_all();
  auto client = ac::ac_pages_connect(within(2s));
  ASSERT_TRUE(client.has_value());
  // A copy, so it holds on to the first records. They stay alive, and a new record cannot reuse
  // their addresses and make the pointer comparisons below match by chance.
  const auto before = client->snapshot();

  game_.physics.rpms = 6500;
  game_.next_physics_packet();
  const auto physics_only = ac::ac_pages_wait_update(*client, within(1s));
  ASSERT_EQ(physics_only.outcome, ac::AcWaitOutcome::snapshot);
  EXPECT_EQ(physics_only.snapshot.physics->rpms, 6500);
  // Comparing pointers shows that the same record was kept, not an equal copy read again.
  EXPECT_EQ(physics_only.snapshot.graphics.get(), before.graphics.get());
  EXPECT_EQ(physics_only.snapshot.static_page.get(), before.static_page.get());
  EXPECT_EQ(before.physics->rpms, 0) << "an earlier snapshot stays as it was";

  game_.graphics.completedLaps = 3;
  game_.next_graphics_packet();
  const auto graphics_only = ac::ac_pages_wait_update(*client, within(1s));
  ASSERT_EQ(graphics_only.outcome, ac::AcWaitOutcome::snapshot);
  EXPECT_EQ(graphics_only.snapshot.graphics->completedLaps, 3);
  // The physics record must be the one from the previous update, since its packet number has not
  // moved.
  EXPECT_EQ(graphics_only.snapshot.physics.get(), physics_only.snapshot.physics.get());
}

TEST_F(AcPageClientTest, WaitReportsStatusOffAtOnceAndNoPacketAtTheLimit) {
  game_.publish_all();
  auto client = ac::ac_pages_connect(within(2s));
  ASSERT_TRUE(client.has_value());

  const auto started = std::chrono::steady_clock::now();
  // The packet numbers are still those read at connect, so the wait polls until its deadline.
  EXPECT_EQ(ac::ac_pages_wait_update(*client, within(1s)).outcome, ac::AcWaitOutcome::limit);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);

  // The packet number stays the same, so the outcome comes from the status alone, which is tested
  // before the packets in every round.
  game_.set_status(7);
  EXPECT_EQ(ac::ac_pages_wait_update(*client, within(1s)).outcome, ac::AcWaitOutcome::status_off);
}

}  // namespace
