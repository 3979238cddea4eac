// rFactor 2 and Le Mans Ultimate lay out one vehicle scoring record alike and read it by the
// same rules: the same record bytes, put in rFactor 2's buffers and in Le Mans Ultimate's page,
// give the same standings entry through either adapter.
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/lmu/lmu_getters.hpp"
#include "adapters/lmu/tests/lmu_fixture.hpp"
#include "adapters/rfactor2/getters.hpp"
#include "dashvane/rfactor2/layout.hpp"
#include "platform/shm_testing.hpp"
#include "sim_bridge/json.hpp"

namespace sim_bridge {
namespace {

namespace R = dashvane::rf2_layout;
namespace V = dashvane::rf2_layout::vehicle_scoring;
namespace VT = dashvane::rf2_layout::vehicle_telemetry;

// A zero-filled record of N bytes, written field by field. Fields left alone read as 0, so a case
// needs to set only what it is about.
template <std::size_t N>
struct Bytes {
  std::array<std::byte, N> data{};
  template <class T>
  Bytes& put(std::size_t offset, T value) {
    // Copying bytes avoids any alignment demand on the offset. There is no bounds check: offset
    // plus the size of T must stay within N.
    std::memcpy(data.data() + offset, &value, sizeof(T));
    return *this;
  }
  // Covers all N bytes, zeros included, because the length is given and not searched for. The view
  // is valid only while this record lives.
  std::string_view view() const { return {reinterpret_cast<const char*>(data.data()), N}; }
};

// Both records use rFactor 2's offsets and are handed unchanged to either adapter. An empty
// telemetry leaves that adapter's telemetry vehicle count at 0.
struct Car {
  Bytes<V::kSize> scoring;
  std::optional<Bytes<VT::kSize>> telemetry;
};

// The first entry that rFactor 2's getters give for the car, from its buffers' copies.
shell::json via_rfactor2(const Car& car, double track_length) {
  // The vector is sized to the buffer's copy and zero-filled, so only the lap length, the count
  // and the first vehicle differ from an empty buffer.
  std::vector<std::byte> scoring(R::info(R::Buffer::scoring).copy_bytes);
  std::memcpy(scoring.data() + R::scoring::kLapDist, &track_length, sizeof track_length);
  const std::int32_t one = 1;
  std::memcpy(scoring.data() + R::scoring::kNumVehicles, &one, sizeof one);
  std::memcpy(scoring.data() + R::scoring::kVehicles, car.scoring.data.data(), V::kSize);
  std::vector<std::byte> telemetry(R::info(R::Buffer::telemetry).copy_bytes);
  if (car.telemetry) {
    std::memcpy(telemetry.data() + R::telemetry::kNumVehicles, &one, sizeof one);
    std::memcpy(telemetry.data() + R::telemetry::kVehicles, car.telemetry->data.data(), VT::kSize);
  }
  // The raw copies go through the adapter's own conversion first, so the comparison covers that
  // step as well as the getter.
  dashvane::Rf2PageSnapshot pages;
  pages.scoring = std::make_shared<const dashvane::Rf2ScoringPage>(dashvane::rf2_convert_scoring(scoring, 1));
  pages.telemetry = std::make_shared<const dashvane::Rf2TelemetryPage>(dashvane::rf2_convert_telemetry(telemetry, 1));
  // at(0) throws when no entry was built, which fails the test instead of comparing garbage.
  return shell::as_tree(to_json(rfactor2::rf2_build_standings(pages, 0).standings.at(0)));
}

// The first entry that Le Mans Ultimate's getters give for the car, read in place.
shell::json via_lmu(const Car& car, double track_length) {
  namespace L = lmu::layout;
  // Must come before game, so that it outlives the page it is there for.
  platform::shm::ScopedFolder folder;
  lmu::testing::LmuGame game;
  game.put(L::info::kLapDist, track_length);
  game.put(L::info::kNumVehicles, std::int32_t{1});
  // The whole record is copied with rFactor 2's size to the first scoring slot. This works only
  // because the two games share the record layout, which is what the test relies on and checks.
  game.put_text(L::scoring::kFirst, V::kSize, car.scoring.view());
  if (car.telemetry) {
    game.put(L::telemetry::kActiveVehicles, std::uint8_t{1});
    game.put_text(L::telemetry::kFirst, VT::kSize, car.telemetry->view());
  }
  const auto page = lmu::LmuPage::open();
  EXPECT_TRUE(page);
  // A function that returns a value cannot use ASSERT, so a failed open is recorded above and an
  // empty tree returned, which then differs from the other adapter's entry.
  if (!page) return {};
  lmu::LmuVehicleLookup lookup;
  // The first star unwraps the result of open() and the second the shared pointer it holds.
  return shell::as_tree(to_json(lmu::lmu_build_standings(**page, lookup, 0).standings.at(0)));
}

// Compares the complete entries of the two adapters first, then pins selected keys to known
// values, so that a mistake common to both would still show.
TEST(StandingEntryOfBothAdapters, TheSameRecordGivesTheSameEntry) {
  struct Case {
    const char* name;
    Car car;
    double track_length;
    shell::json expected;  // the keys the case pins; the rest must agree between the adapters
  };
  // Telemetry is given a value here because the puts below write through it. The velocity of 3 and
  // -4 gives a speed of 5, and 1000 of 4000 m gives a track share of 0.25.
  Car racing{.scoring = {}, .telemetry = Bytes<VT::kSize>{}};
  racing.scoring.put(V::kId, std::int32_t{7})
      .put(V::kPlace, std::uint8_t{2})
      .put(V::kTotalLaps, std::int16_t{12})
      .put(V::kLastLapTime, 91.5)
      .put(V::kBestLapTime, 90.25)
      .put(V::kTimeBehindLeader, 3.5)
      .put(V::kTimeBehindNext, 1.25)
      .put(V::kEstimatedLapTime, 92.0)
      .put(V::kLapDist, 1000.0)
      .put(V::kNumPitstops, std::int16_t{2});
  racing.telemetry->put(VT::kId, std::int32_t{7})
      .put(VT::kLocalVel, 3.0)
      .put(VT::kLocalVel + 16, -4.0)
      .put(VT::kFrontTireCompoundIndex, std::uint8_t{2});

  // The last lap time of -1 and the unset best lap of 0 both come out as null, so neither passes
  // for a real time.
  Car pitted;  // no telemetry record: speed 0 and no compound
  pitted.scoring.put(V::kId, std::int32_t{9})
      .put(V::kPlace, std::uint8_t{1})
      .put(V::kLastLapTime, -1.0)
      .put(V::kInPits, std::uint8_t{1})
      .put(V::kFinishStatus, std::int8_t{1})
      .put(V::kLapDist, 500.0);

  // Car holds its bytes by value, so the copies below can be changed without touching racing.
  Car other_telemetry = racing;  // a telemetry record of another car is not this car's
  other_telemetry.telemetry->put(VT::kId, std::int32_t{8});
  // Finish status 1 means finished, 2 retired and 3 disqualified; each sets its own flag and
  // leaves the other two false.
  Car retired = racing;
  retired.scoring.put(V::kFinishStatus, std::int8_t{2});
  Car disqualified = racing;
  disqualified.scoring.put(V::kFinishStatus, std::int8_t{3});

  // With a lap length of 0 the track share is 0, since 500 / 0 has no usable result. The same car
  // on 4000 m gives 0.125.
  const Case cases[] = {
      {"racing",
       racing,
       4000,
       {{"driverId", "7"},    {"carIdx", 7},         {"position", 2},        {"positionInClass", nullptr},
        {"lap", 12},          {"lapsCompleted", 12}, {"lastLapTime", 91.5},  {"bestLapTime", 90.25},
        {"gapToLeader", 3.5}, {"gapAhead", 1.25},    {"gapBehind", nullptr}, {"estTime", 92.0},
        {"trackPct", 0.25},   {"speed", 5.0},        {"inPits", false},      {"pitStops", 2},
        {"onTrack", true},    {"distanceDriven", 0}, {"hasFinished", false}, {"dnf", false},
        {"dsq", false},       {"tireCompound", 2}}},
      {"pitted and finished",
       pitted,
       4000,
       {{"lastLapTime", nullptr},
        {"bestLapTime", nullptr},
        {"gapToLeader", 0.0},
        {"trackPct", 0.125},
        {"speed", 0.0},
        {"inPits", true},
        {"onTrack", false},
        {"hasFinished", true},
        {"tireCompound", nullptr}}},
      {"no lap length", pitted, 0, {{"trackPct", 0.0}}},
      {"telemetry of another car", other_telemetry, 4000, {{"speed", 0.0}, {"tireCompound", nullptr}}},
      {"retired", retired, 4000, {{"hasFinished", false}, {"dnf", true}, {"dsq", false}}},
      {"disqualified", disqualified, 4000, {{"hasFinished", false}, {"dnf", false}, {"dsq", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const shell::json rf2 = via_rfactor2(c.car, c.track_length);
    const shell::json lmu = via_lmu(c.car, c.track_length);
    EXPECT_EQ(rf2, lmu);
    // Only rFactor 2's entry is checked, as the line above has already compared it with the other.
    // at() throws if an expected key is absent.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(rf2.at(key), value) << key;
  }
}

}  // namespace
}  // namespace sim_bridge
