/*
 * Checks how a client opens the eight plug-in buffers, waits for them within a limit, and later
 * takes over only what changed. The tests play the plug-in themselves: they write into real shared
 * pages through the fixture, call rf2_refresh_pages, and compare the snapshot it returns with the
 * records held by client->pages(). The begin and end version of a page drive the outcome, so
 * writes made without moving them are used on purpose in some tests. The plug-in has to exist
 * before a client can open successfully.
 */
#include "dashvane/rfactor2/client.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/shm_testing.hpp"
#include "rfactor2/tests/rf2_fixture.hpp"

namespace dashvane {
namespace {

using namespace std::chrono_literals;
using Buffer = rf2_layout::Buffer;
namespace S = rf2_layout::scoring;
namespace V = rf2_layout::vehicle_scoring;
namespace T = rf2_layout::telemetry;
namespace VT = rf2_layout::vehicle_telemetry;

// The deadline is fixed when this is called, so the limit should be built right at the open it
// bounds. The empty stop token leaves the deadline as the sole way to end the wait.
OpenLimit within(std::chrono::milliseconds ms) {
  return {.stop = {}, .deadline = std::chrono::steady_clock::now() + ms};
}

TEST(Rf2MappingName, BuildsTheNameFromFlagAndSuffix) {
  EXPECT_EQ(rf2_mapping_name("Telemetry"), "$rFactor2SMMP_Telemetry$");
  EXPECT_EQ(rf2_mapping_name("Scoring", {.global = true, .suffix = "7"}), "Global\\$rFactor2SMMP_Scoring$7");
}

class Rf2ClientTest : public ::testing::Test {
 protected:
  // Lives in the fixture so that it outlasts the plug-in local to a test body, whose destructor
  // still removes its pages by name.
  platform::shm::ScopedFolder folder_;
};

TEST_F(Rf2ClientTest, OpensAllBuffersAndCopiesEach) {
  testing::Rf2Plugin plugin;
  // The count must be 1 for the vehicle in slot 0 to show up in the record; with 0 the at(0) below
  // would throw.
  plugin.put(Buffer::scoring, S::kNumVehicles, std::int32_t{1});
  plugin.put_scoring_vehicle(0, V::kId, std::int32_t{5});
  // Any equal pair other than the fixture's 1 proves that the version in the record comes from the
  // page.
  plugin.set_versions(Buffer::weather, 3, 3);
  auto client = rf2_open_client({}, 10ms, within(1s));
  ASSERT_TRUE(client) << client.error().message;
  const Rf2PageSnapshot& pages = client->pages();
  ASSERT_TRUE(pages.telemetry && pages.scoring && pages.rules && pages.multi_rules && pages.force_feedback &&
              pages.pit_info && pages.weather && pages.extended);
  EXPECT_EQ(pages.scoring->vehicles.at(0).id, 5);
  EXPECT_EQ(pages.weather->version, 3u);
}

// No plug-in is created here, so the wait runs out and the error names Telemetry.
TEST_F(Rf2ClientTest, AMissingBufferEndsTheOpenAtTheLimit) {
  auto client = rf2_open_client({}, 10ms, within(60ms));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().reason, Rf2OpenError::Reason::missing);
  EXPECT_EQ(client.error().message, "$rFactor2SMMP_Telemetry$ did not appear");
}

TEST_F(Rf2ClientTest, BuffersShorterThanTheirLayoutAreNeverRead) {
  // Cuts 4 bytes off each page: Telemetry has 241680 - 4 = 241676 bytes. The page can be found, so
  // the reason is unreadable and not missing.
  testing::Rf2Plugin plugin("$rFactor2SMMP_", 4);
  auto client = rf2_open_client({}, 10ms, within(60ms));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().reason, Rf2OpenError::Reason::unreadable);
  EXPECT_EQ(client.error().message, "$rFactor2SMMP_Telemetry$: Buffer holds 241676 bytes, its layout needs 241680");
}

TEST_F(Rf2ClientTest, AStuckWriterEndsTheOpenAtTheLimit) {
  testing::Rf2Plugin plugin;
  // Begin 4 with end 3 is what a reader sees in the middle of a write. The other buffers stay at 1
  // and 1, so the error has to name Extended.
  plugin.set_versions(Buffer::extended, 4, 3);
  const auto started = std::chrono::steady_clock::now();
  auto client = rf2_open_client({}, 10ms, within(100ms));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, "$rFactor2SMMP_Extended$: Page was in the process of being written");
  // Well above the 100ms limit, to allow for a slow machine while still catching an open that
  // ignores its deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(Rf2ClientTest, RefreshCopiesOnlyWhatMoved) {
  testing::Rf2Plugin plugin;
  auto client = rf2_open_client({}, 10ms, within(1s));
  ASSERT_TRUE(client);
  const auto telemetry_before = client->pages().telemetry;

  // Nothing moved: nothing copied, not even ForceFeedback.
  plugin.put(Buffer::force_feedback, rf2_layout::force_feedback::kForceValue, 0.5);
  EXPECT_FALSE(rf2_refresh_pages(*client));
  EXPECT_EQ(client->pages().force_feedback->force_value, 0.0);

  // Moves Scoring from version 1 to 2, which makes the next refresh copy.
  plugin.update(Buffer::scoring, [&] { plugin.put(Buffer::scoring, S::kMaxLaps, std::int32_t{12}); });
  auto snapshot = rf2_refresh_pages(*client);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->scoring->max_laps, 12);
  EXPECT_EQ(snapshot->scoring->version, 2u);
  // The 0.5 was written earlier without a version change; it arrives now because another buffer
  // moved.
  EXPECT_EQ(snapshot->force_feedback->force_value, 0.5);
  EXPECT_EQ(snapshot->telemetry, telemetry_before);  // unchanged buffers keep their record
  EXPECT_FALSE(rf2_refresh_pages(*client));
}

TEST_F(Rf2ClientTest, ABufferMidWriteKeepsItsPreviousRecord) {
  testing::Rf2Plugin plugin;
  auto client = rf2_open_client({}, 10ms, within(1s));
  ASSERT_TRUE(client);
  const auto scoring_before = client->pages().scoring;
  // Begin moves to 2 while end stays at 1, so the pair differs from the 1 and 1 seen at the open,
  // yet no consistent copy can be taken.
  plugin.set_versions(Buffer::scoring, 2, 1);
  auto snapshot = rf2_refresh_pages(*client);
  ASSERT_TRUE(snapshot);  // a buffer being written counts as changed
  EXPECT_EQ(snapshot->scoring, scoring_before);
  // The plug-in died in the middle of that write: a pair that stands still is silence.
  EXPECT_FALSE(rf2_refresh_pages(*client));
  EXPECT_FALSE(rf2_refresh_pages(*client));
  // Completing the write changes the pair from 2 and 1 to 2 and 2, which counts as a move again
  // and lets the page be copied.
  plugin.set_versions(Buffer::scoring, 2, 2);
  ASSERT_TRUE(rf2_refresh_pages(*client));
  EXPECT_EQ(client->pages().scoring->version, 2u);
}

// The plug-in re-creates its buffers with O_TRUNC: while they are cut short every refresh keeps
// the records it holds (and the process lives on); once the bytes are back it reads them again.
// (A buffer that stays cut short is silence: only the cut itself counts as a move.)
TEST_F(Rf2ClientTest, BuffersCutShortKeepTheirRecordsUntilTheyAreBack) {
  testing::Rf2Plugin plugin;
  auto client = rf2_open_client({}, 10ms, within(1s));
  ASSERT_TRUE(client);
  plugin.update(Buffer::scoring, [&] { plugin.put(Buffer::scoring, S::kMaxLaps, std::int32_t{12}); });
  ASSERT_TRUE(rf2_refresh_pages(*client));
  // A copy, not a reference: client->pages() may change with later refreshes, and the rounds below
  // compare against this state.
  const Rf2PageSnapshot before = client->pages();

  for (int round = 0; round < 30; ++round) {
    std::vector<std::vector<std::byte>> saved;
    for (const auto& b : rf2_layout::kBuffers) saved.push_back(platform::shm::cut_page(rf2_mapping_name(b.name)));
    // A refresh that reports no change gives nothing, so the records the client still holds are
    // checked in its place. Either way they must equal those from before the cut.
    const auto held = rf2_refresh_pages(*client).value_or(client->pages());
    EXPECT_EQ(held.scoring, before.scoring) << round;
    EXPECT_EQ(held.telemetry, before.telemetry) << round;
    EXPECT_EQ(held.force_feedback, before.force_feedback) << round;
    // saved was filled in the order of kBuffers, so the same index pairs each page with its own
    // bytes.
    for (std::size_t i = 0; i < saved.size(); ++i)
      platform::shm::restore_page(rf2_mapping_name(rf2_layout::kBuffers[i].name), saved[i]);
  }

  plugin.update(Buffer::scoring, [&] { plugin.put(Buffer::scoring, S::kMaxLaps, std::int32_t{13}); });
  auto snapshot = rf2_refresh_pages(*client);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->scoring->max_laps, 13);
}

TEST_F(Rf2ClientTest, RefreshNeverPublishesATornTelemetryPage) {
  testing::Rf2Plugin plugin;
  // With all 128 slots counted, the check below covers each vehicle the writer stamps; a count of
  // 0 would leave it nothing to compare.
  plugin.put(Buffer::telemetry, T::kNumVehicles, std::int32_t{128});
  auto client = rf2_open_client({}, 10ms, within(1s));
  ASSERT_TRUE(client);
  // Declared after the plug-in and the client, so it is stopped and joined before either is
  // destroyed, also when an ASSERT leaves the test early.
  std::jthread writer([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      plugin.update(Buffer::telemetry, [&] {
        // The update stores the begin version before it runs this lambda, so v is already the new
        // number: the first update stamps 2.
        const auto v = static_cast<std::int32_t>(plugin.version(Buffer::telemetry));
        for (std::size_t i = 0; i < rf2_layout::kMaxVehicles; ++i) plugin.put_telemetry_vehicle(i, VT::kLapNumber, v);
      });
      std::this_thread::sleep_for(50us);
    }
  });
  int published = 0;
  for (int i = 0; i < 300; ++i) {
    std::this_thread::sleep_for(200us);
    auto snapshot = rf2_refresh_pages(*client);
    // Version 1 is the page before the first update, where lap numbers are 0 and would not match
    // the version.
    if (!snapshot || snapshot->telemetry->version == 1) continue;
    ++published;
    for (const auto& v : snapshot->telemetry->vehicles) {
      ASSERT_EQ(static_cast<std::uint32_t>(v.lap_number), snapshot->telemetry->version);
    }
  }
  // Without this the test would pass even if no refresh had ever delivered a page from the writer.
  EXPECT_GT(published, 0);
}

}  // namespace
}  // namespace dashvane
