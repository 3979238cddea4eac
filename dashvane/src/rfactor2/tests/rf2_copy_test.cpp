/*
 * Checks that pages are copied out of shared memory whole, or refused, and that their bytes land
 * in the right fields. The fixture writes raw values at layout offsets, and the readers under test
 * turn the same live mapping into records. Version pairs link the two sides: a copy counts when
 * begin and end agree, and is retried within a bound when they do not. Some tests write from a
 * second thread during the reads; the others set the bytes first and read afterwards.
 */
#include "dashvane/rfactor2/copy.hpp"

#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/shm_testing.hpp"
#include "rfactor2/tests/rf2_fixture.hpp"

namespace dashvane {
namespace {

using Buffer = rf2_layout::Buffer;
namespace T = rf2_layout::telemetry;
namespace VT = rf2_layout::vehicle_telemetry;
namespace W = rf2_layout::wheel;
namespace S = rf2_layout::scoring;
namespace V = rf2_layout::vehicle_scoring;

// A view of the live page, not a copy: later writes show through it, and it is valid only while
// the plug-in lives. It is empty if the page could not be created.
std::span<const std::byte> mapped(const testing::Rf2Plugin& plugin, Buffer b) {
  return {plugin.data(b), plugin.size(b)};
}

class Rf2CopyTest : public ::testing::Test {
 protected:
  // Must stay declared before plugin_: members are built in order and destroyed in reverse, so the
  // folder is there when the pages are created and when they are removed.
  platform::shm::ScopedFolder folder_;
  testing::Rf2Plugin plugin_;
};

TEST_F(Rf2CopyTest, NoTornCopyWhileThePluginWrites) {
  // Every update stamps all 128 vehicles with the new version; a copy that mixes two updates
  // shows vehicles with different stamps.
  std::jthread writer([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      plugin_.update(Buffer::telemetry, [&] {
        // Begin has already advanced when this runs, so the stamp equals the version the finished
        // page will carry.
        const auto v = static_cast<std::int32_t>(plugin_.version(Buffer::telemetry));
        for (std::size_t i = 0; i < rf2_layout::kMaxVehicles; ++i) plugin_.put_telemetry_vehicle(i, VT::kId, v);
      });
      // A pause between updates, as the plug-in has: copies then often fall between two
      // updates, and often enough a write starts while one is being taken.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  // On a loaded machine the writer may start late: the copies begin once it has begun to write
  // (waited for with a bound of ten seconds), or none of them could show its updates.
  for (int i = 0; i < 100'000 && plugin_.version(Buffer::telemetry) < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const std::size_t size = rf2_layout::info(Buffer::telemetry).copy_bytes;
  int consistent = 0;
  for (int i = 0; i < 3000; ++i) {
    // Twenty attempts with short pauses may still all meet a write in progress, so a torn result
    // is accepted below. What must not happen is a successful copy with mixed stamps.
    auto copy = rf2_consistent_copy(mapped(plugin_, Buffer::telemetry), size,
                                    {.attempts = 20, .pause = std::chrono::microseconds(10)});
    if (!copy) {
      EXPECT_EQ(copy.error(), kRf2TornCopy);
      continue;
    }
    if (copy->version == 1) continue;  // before the writer's first update every stamp is 0
    ++consistent;
    for (std::size_t v = 0; v < rf2_layout::kMaxVehicles; ++v) {
      std::uint32_t id = 0;
      // Reads the raw copy at the vehicle's offset, without the page decoder. memcpy avoids any
      // demand on the alignment of that address.
      std::memcpy(&id, copy->bytes.data() + T::kVehicles + v * T::kVehicleSize + VT::kId, sizeof id);
      ASSERT_EQ(id, copy->version) << "vehicle " << v;
    }
  }
  // Guards against a run in which each copy was torn or taken before the first update, which would
  // prove nothing.
  EXPECT_GT(consistent, 0);
}

TEST_F(Rf2CopyTest, ATornPairThatSettlesGivesTheAgreedVersion) {
  // Begin is ahead of end, so the first attempts see an unfinished write until the thread below
  // settles the pair at 8.
  plugin_.set_versions(Buffer::scoring, 8, 7);
  std::jthread settle([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    plugin_.set_versions(Buffer::scoring, 8, 8);
  });
  // The pauses alone add up to 2000 x 100us = 200ms, far more than the 5ms until the pair agrees,
  // so the retries outlast the wait.
  auto page = rf2_read_scoring_page(mapped(plugin_, Buffer::scoring),
                                    {.attempts = 2000, .pause = std::chrono::microseconds(100)});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ((*page)->version, 8u);
}

TEST_F(Rf2CopyTest, AWriterThatNeverFinishesEndsTheRetriesWithAnError) {
  plugin_.set_versions(Buffer::scoring, 9, 8);
  const auto started = std::chrono::steady_clock::now();
  // Uses the default retry settings, which must give up by themselves: nothing here ever brings
  // the pair 9 and 8 together.
  auto page = rf2_read_scoring_page(mapped(plugin_, Buffer::scoring));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), kRf2TornCopy);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST_F(Rf2CopyTest, AMappingShorterThanItsLayoutIsNotRead) {
  const std::span<const std::byte> whole = mapped(plugin_, Buffer::scoring);
  // One byte short is enough for a refusal: 75312 - 1 = 75311.
  auto page = rf2_read_scoring_page(whole.first(whole.size() - 1));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "Buffer holds 75311 bytes, its layout needs 75312");
  // The two versions are 4 bytes each, so 7 bytes cannot hold the pair.
  EXPECT_FALSE(rf2_read_versions(whole.first(7)));
}

TEST_F(Rf2CopyTest, VehicleCountsAreClampedToTheLayout) {
  // Each pair is the count in the page and the number of vehicles expected: -5 gives 0, and 200
  // gives 128, the number of slots.
  const std::pair<std::int32_t, std::size_t> cases[] = {{-5, 0}, {0, 0}, {1, 1}, {128, 128}, {200, 128}};
  for (auto [published, expected] : cases) {
    SCOPED_TRACE(published);
    plugin_.put(Buffer::telemetry, T::kNumVehicles, published);
    plugin_.put(Buffer::scoring, S::kNumVehicles, published);
    auto telemetry = rf2_read_telemetry_page(mapped(plugin_, Buffer::telemetry));
    auto scoring = rf2_read_scoring_page(mapped(plugin_, Buffer::scoring));
    ASSERT_TRUE(telemetry && scoring);
    EXPECT_EQ((*telemetry)->vehicles.size(), expected);
    EXPECT_EQ((*scoring)->vehicles.size(), expected);
    // Only the list is clamped. The field keeps the published number, so for 200 it differs from
    // vehicles.size(), and loops must go by the list.
    EXPECT_EQ((*scoring)->num_vehicles, published);
  }
}

TEST_F(Rf2CopyTest, FieldsAreReadAtTheirOffsets) {
  // Two vehicles, so that slot 1, which is filled below, is part of the record. A slot other than
  // 0 also tests the step from one vehicle to the next.
  plugin_.put(Buffer::scoring, S::kNumVehicles, std::int32_t{2});
  plugin_.put_text(Buffer::scoring, S::kTrackName, S::kTrackNameSize, std::string(64, 'x'));
  plugin_.put(Buffer::scoring, S::kLapDist, 5'793.0);
  plugin_.put(Buffer::scoring, S::kYellowFlagState, std::int8_t{-1});
  // Wind is three doubles, so 16 bytes in is the third one, z.
  plugin_.put(Buffer::scoring, S::kWind + 16, 4.0);
  plugin_.put_scoring_vehicle(1, V::kId, std::int32_t{42});
  // The literal is split because B is a hex digit and would otherwise be taken into the \x81
  // escape. Byte 0x81 is unassigned and reads as a space; 0x9F becomes U+0178, in UTF-8 the bytes
  // C5 B8.
  plugin_.put_scoring_vehicle_text(1, V::kDriverName, V::kDriverNameSize,
                                   "A\x81"
                                   "B\x9F");
  plugin_.put_scoring_vehicle(1, V::kTimeBehindLeader, 12.5);  // 4-byte aligned only
  plugin_.put_scoring_vehicle(1, V::kPlace, std::uint8_t{3});
  plugin_.put(Buffer::telemetry, T::kNumVehicles, std::int32_t{1});
  // The last wheel and its third temperature: an error in either stride would miss this value.
  plugin_.put_telemetry_vehicle(0, VT::kWheels + 3 * VT::kWheelSize + W::kTemperature + 16, 358.15);
  // The top bit is set, so the value is negative as a signed number and must come back with all
  // its bits.
  plugin_.put_telemetry_vehicle(0, VT::kCurrentSector, std::int32_t(0x80000001));
  plugin_.put(Buffer::extended, rf2_layout::extended::kAutoClutch, std::uint8_t{1});
  plugin_.put(Buffer::force_feedback, rf2_layout::force_feedback::kForceValue, -0.25);

  auto scoring = rf2_read_scoring_page(mapped(plugin_, Buffer::scoring));
  auto telemetry = rf2_read_telemetry_page(mapped(plugin_, Buffer::telemetry));
  auto extended = rf2_read_extended_page(mapped(plugin_, Buffer::extended));
  auto ffb = rf2_read_force_feedback(mapped(plugin_, Buffer::force_feedback));
  ASSERT_TRUE(scoring && telemetry && extended && ffb);
  EXPECT_EQ((*scoring)->track_name, std::string(64, 'x'));
  EXPECT_EQ((*scoring)->lap_dist, 5'793.0);
  EXPECT_EQ((*scoring)->yellow_flag_state, -1);
  EXPECT_EQ((*scoring)->wind.z, 4.0);
  const Rf2VehicleScoring& car = (*scoring)->vehicles[1];
  EXPECT_EQ(car.id, 42);
  EXPECT_EQ(car.driver_name, "A B\xC5\xB8");
  EXPECT_EQ(car.time_behind_leader, 12.5);
  EXPECT_EQ(car.place, 3);
  EXPECT_EQ((*telemetry)->vehicles[0].wheels[3].temperature[2], 358.15);
  EXPECT_EQ((*telemetry)->vehicles[0].current_sector, std::int32_t(0x80000001));
  EXPECT_EQ((*extended)->auto_clutch, 1);
  EXPECT_EQ((*ffb)->force_value, -0.25);
  // Plain puts leave the version pair alone, so the page still has the 1 it was created with.
  EXPECT_EQ((*scoring)->version, 1u);
}

}  // namespace
}  // namespace dashvane
