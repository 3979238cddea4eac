/*
 * Checks the builders that turn one snapshot of the game's static, physics and graphics pages into
 * the bridge's telemetry, session, standings and extras records. A test fills a Pages value, calls
 * snapshot() and compares fields of the record built from it, so page fields must be set before
 * that call. Track, car and setup details go in as optional arguments beside the snapshot, and
 * std::nullopt shows what a builder falls back to without them. The pages are plain objects made
 * in the test, so no running game is needed.
 */
#include "adapters/assetto_corsa/records.hpp"

#include "ac_test_pages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace acs = sim_bridge::assetto_corsa;
namespace dac = dashvane::assetto_corsa;
using sim_bridge::SessionFlag;
using sim_bridge::SimSessionState;
using sim_bridge::SimSessionType;

namespace {

// The three pages as the game lays them out; the graphics page holds `graphics_bytes` of its layout.
struct Pages {
  // The braces value-initialise the pages, so a test sets only the fields it cares about and does
  // not read leftover memory in the others.
  dac::AcStaticRaw s{};
  dac::AcPhysicsPage p{};
  dac::AcGraphicsRaw g{};
  std::size_t graphics_bytes = dac::kGraphicsPageBytes;

  // Makes new page objects from the fields as they stand at the call. A test that edits a page
  // afterwards must call snapshot() again for the builder to see the edit.
  dac::AcPageSnapshot snapshot() const {
    return {std::make_shared<const dac::AcStaticPage>(dac::AcStaticPage{s}),
            std::make_shared<const dac::AcPhysicsPage>(p),
            std::make_shared<const dac::AcGraphicsPage>(dac::AcGraphicsPage{g, graphics_bytes})};
  }
};

// Covers the plain conversions of the telemetry record, including the numbers at the ends of the
// page's integer ranges.
TEST(AcTelemetry, GearTimestampAndPedalsFollowThePage) {
  struct Case {
    std::int32_t page_gear;
    std::int8_t gear;
  };
  // The record's gear is the page's gear less one, so 0 becomes -1 and 2 becomes 1. The two
  // extremes must saturate to the int8 range; subtracting one from INT32_MIN in 32 bits would
  // overflow.
  for (const auto& c : {Case{0, -1}, Case{1, 0}, Case{2, 1}, Case{INT32_MIN, -128}, Case{INT32_MAX, 127}}) {
    Pages pages;
    pages.p.gear = c.page_gear;
    EXPECT_EQ(acs::ac_build_telemetry(pages.snapshot()).gear, c.gear) << c.page_gear;
  }
  struct Stamp {
    std::int32_t packet;
    std::uint64_t ms;
  };
  // The timestamp is the packet number times 16 ms: 100 gives 1600. INT32_MAX times 16 is
  // 34359738352, which needs the product taken in 64 bits, and a negative packet number gives 0
  // rather than a huge unsigned value.
  for (const auto& c : {Stamp{100, 1600}, Stamp{INT32_MAX, 34359738352ull}, Stamp{-5, 0}}) {
    Pages pages;
    pages.g.packetId = c.packet;
    EXPECT_EQ(acs::ac_build_telemetry(pages.snapshot()).timestamp_ms, c.ms) << c.packet;
  }
  Pages pages;
  pages.p.speedKmh = 36.0f;
  pages.p.clutch = 0.25f;
  pages.p.rpms = 5000;
  pages.s.maxRpm = 8000;
  pages.s.trackSPlineLength = 5000.0f;
  pages.g.normalizedCarPosition = 0.5f;
  // Lap times arrive in whole milliseconds and leave in seconds, 61234 becoming 61.234. A best
  // time of 0 means that there is none yet, so the record leaves it out.
  pages.g.iCurrentTime = 61234;
  pages.g.iBestTime = 0;
  pages.g.iLastTime = 90500;
  // Only the pit lane field is set, yet both on_pit_road and in_pits are expected to be true
  // below.
  pages.g.isInPit = 0;
  pages.g.isInPitLane = 1;
  const auto t = acs::ac_build_telemetry(pages.snapshot());
  EXPECT_FLOAT_EQ(t.speed_mps, 10.0f);
  EXPECT_FLOAT_EQ(t.speed_mph, 22.3694f);
  // The clutch is inverted, 1 - 0.25 = 0.75.
  EXPECT_FLOAT_EQ(t.clutch, 0.75f);
  EXPECT_EQ(t.rpm, 5000.0f);
  EXPECT_EQ(t.rpm_max, 8000.0f);
  // Lap distance is the car's share of the lap times the track length, 0.5 * 5000 = 2500.
  EXPECT_FLOAT_EQ(t.lap_dist, 2500.0f);
  EXPECT_DOUBLE_EQ(t.lap_time, 61.234);
  EXPECT_FALSE(t.best_lap_time.has_value());
  EXPECT_DOUBLE_EQ(t.last_lap_time.value(), 90.5);
  EXPECT_FALSE(t.fuel_per_lap.has_value()) << "the game publishes no fuel per lap";
  EXPECT_FALSE(t.lap_delta_best.has_value()) << "nor a delta to the best lap";
  EXPECT_TRUE(t.on_pit_road);
  EXPECT_TRUE(t.in_pits);
  EXPECT_FALSE(t.drs_active.has_value()) << "a car without DRS has no DRS state";
  EXPECT_FALSE(t.p2p_active.has_value());
}

// Walks through the sources of the world position: the mean of the tyre contact points, then the
// car's coordinates when the contacts are all zero, then no position at all.
TEST(AcTelemetry, PositionFromTyreContactsElseFromTheCarsCoordinates) {
  Pages coordinates;
  coordinates.g.carCoordinates = dac::Vec3{40.0f, 4.0f, -40.0f};
  auto t = acs::ac_build_telemetry(coordinates.snapshot());
  EXPECT_EQ(t.world_x, 40.0f);
  EXPECT_EQ(t.world_y, -40.0f) << "the game's y is up";
  EXPECT_EQ(t.world_z, std::optional<float>(4.0f));

  Pages none;  // a page that ends before the car's coordinates
  // Cutting the size to the least accepted length makes the coordinates count as absent. The
  // record then holds 0 for x and y, and only the empty world_z tells this apart from a car
  // standing at the origin.
  none.graphics_bytes = dac::kGraphicsPageLeastBytes;
  t = acs::ac_build_telemetry(none.snapshot());
  EXPECT_EQ(t.world_x, 0.0f);
  EXPECT_EQ(t.world_y, 0.0f);
  EXPECT_FALSE(t.world_z.has_value());

  Pages contacts;
  // The coordinates are filled in as well, with different numbers, to show that the contact points
  // win when both are there.
  contacts.g.carCoordinates = dac::Vec3{40.0f, 4.0f, -40.0f};
  contacts.p.tyreContactPoint = {dac::Vec3{1, 2, 3}, dac::Vec3{1, 2, 3}, dac::Vec3{3, 2, 5}, dac::Vec3{3, 2, 5}};
  t = acs::ac_build_telemetry(contacts.snapshot());
  // The mean over four wheels is (1 + 1 + 3 + 3) / 4 = 2 for x and (3 + 3 + 5 + 5) / 4 = 4 for the
  // page's z, which becomes world_y.
  EXPECT_EQ(t.world_x, 2.0f);
  EXPECT_EQ(t.world_y, 4.0f);
  EXPECT_EQ(t.world_z, 2.0f);

  // One NaN is enough to make the whole mean NaN. The builder must not take that for missing
  // contacts and fall back to the coordinates, which are still set here.
  contacts.p.tyreContactPoint[0][0] = std::numeric_limits<float>::quiet_NaN();
  t = acs::ac_build_telemetry(contacts.snapshot());
  EXPECT_TRUE(std::isnan(t.world_x)) << "a NaN mean counts as a position";
}

TEST(AcExtendedTelemetry, WheelsUnitsAndSetup) {
  Pages pages;
  // The page counts the tyre that is left and the record counts what is worn away: 0.9 becomes
  // 0.1. Wheel 0 is the front left and wheel 3 the rear right.
  pages.p.tyreWear = {0.9f, 0.8f, 1.0f, 0.5f};
  // Travel and ride height are scaled by 1000, so 0.05 becomes 50 and a rear height of 0.07
  // becomes 70.
  pages.p.suspensionTravel = {0.05f, 0.0f, 0.0f, 0.1f};
  pages.p.rideHeight = {0.06f, 0.07f};
  pages.p.accG = {0.1f, 0.2f, 0.3f};
  pages.p.brakeBias = 0.58f;
  dac::testing::set_text(pages.g.tyreCompound, u"");
  const auto without = acs::ac_build_extended_telemetry(pages.snapshot(), std::nullopt);
  EXPECT_FLOAT_EQ(without.tires.front_left.wear, 0.1f);
  EXPECT_FLOAT_EQ(without.tires.rear_right.wear, 0.5f);
  EXPECT_EQ(without.tires.front_left.compound, std::optional<std::string>("")) << "present, also when empty";
  EXPECT_FLOAT_EQ(without.suspension_travel[0], 50.0f);
  EXPECT_FLOAT_EQ(without.ride_height_rear, 70.0f);
  // The second and third axes change places. The values are only moved, not computed, so exact
  // comparison of the floats holds.
  EXPECT_EQ(without.g_forces, (std::array<float, 3>{0.1f, 0.3f, 0.2f}));
  EXPECT_FLOAT_EQ(without.brake_bias.value(), 58.0f);
  EXPECT_FALSE(without.setup_name.has_value());

  const auto with = acs::ac_build_extended_telemetry(pages.snapshot(), acs::AcSetupFile{"quali", "/x/quali.ini"});
  EXPECT_EQ(with.setup_name, std::optional<std::string>("quali"));
}

// Maps the page's session, flag and status numbers to the bridge's enums, then checks how the
// track's names are put together.
TEST(AcSession, KindsFlagsAndTrackNames) {
  struct Kind {
    std::int32_t page;
    SimSessionType type;
  };
  // The page's values: unknown -1, race 2, drift 5, hotstint 7, hotlap superpole 8.
  for (const auto& c :
       {Kind{-1, SimSessionType::Unknown}, Kind{2, SimSessionType::Race}, Kind{5, SimSessionType::OfflineTesting},
        Kind{7, SimSessionType::Practice}, Kind{8, SimSessionType::Qualify}}) {
    Pages pages;
    pages.g.session = c.page;
    EXPECT_EQ(acs::ac_build_session(pages.snapshot(), std::nullopt).session_type, c.type);
  }
  struct Flag {
    std::int32_t page;
    SessionFlag flag;
  };
  // The number 9 is expected to read as green, the same as 0.
  for (const auto& c : {Flag{0, SessionFlag::Green}, Flag{6, SessionFlag::Black}, Flag{8, SessionFlag::Orange},
                        Flag{5, SessionFlag::Checkered}, Flag{9, SessionFlag::Green}}) {
    Pages pages;
    pages.g.flag = c.page;
    EXPECT_EQ(acs::ac_build_session(pages.snapshot(), std::nullopt).flag, c.flag) << c.page;
  }
  struct State {
    std::int32_t status;
    SimSessionState state;
    bool active;
  };
  // The page's values: off 0, replay 1, live 2, pause 3.
  for (const auto& c : {State{0, SimSessionState::Invalid, false}, State{1, SimSessionState::Racing, false},
                        State{2, SimSessionState::Racing, true}, State{3, SimSessionState::Invalid, true}}) {
    Pages pages;
    pages.g.status = c.status;
    const auto session = acs::ac_build_session(pages.snapshot(), std::nullopt);
    EXPECT_EQ(session.session_state, c.state);
    EXPECT_EQ(session.is_active, c.active);
  }

  Pages pages;
  dac::testing::set_text(pages.s.track, u"monza");
  dac::testing::set_text(pages.s.trackConfiguration, u"gp");
  // With track details the display name uses their name, "Monza", while the id stays the page's
  // own "monza". Without them that id also serves as the name.
  const acs::AcTrackUi monza{"monza", "gp", "Monza", "Italy", "5793"};
  auto session = acs::ac_build_session(pages.snapshot(), monza);
  EXPECT_EQ(session.track.display_name, "Monza - gp (AC)");
  EXPECT_EQ(session.track.name, "Monza");
  EXPECT_EQ(session.track.id, std::optional<std::string>("monza"));
  EXPECT_EQ(session.track.config, std::optional<std::string>("gp"));
  EXPECT_EQ(session.track.country, std::optional<std::string>("Italy"));
  session = acs::ac_build_session(pages.snapshot(), std::nullopt);
  EXPECT_EQ(session.track.display_name, "monza - gp (AC)");
  EXPECT_FALSE(session.track.country.has_value());
  // An empty configuration must drop the " - " separator along with the name, and leave config
  // absent instead of holding an empty string.
  dac::testing::set_text(pages.s.trackConfiguration, u"");
  session = acs::ac_build_session(pages.snapshot(), std::nullopt);
  EXPECT_EQ(session.track.display_name, "monza (AC)");
  EXPECT_FALSE(session.track.config.has_value());
}

TEST(AcSession, TheCarCountIsTheStaticPagesAndAtLeastThePlayer) {
  struct Case {
    std::int32_t num_cars, count;
  };
  // The count is never below one, so 0 and -3 both give 1.
  for (const auto& c : {Case{20, 20}, Case{1, 1}, Case{0, 1}, Case{-3, 1}}) {
    Pages pages;
    pages.s.numCars = c.num_cars;
    EXPECT_EQ(acs::ac_build_session(pages.snapshot(), std::nullopt).car_count, c.count) << c.num_cars;
  }
}

// Standings hold a single entry for the player, even though the static page counts 20 cars here.
TEST(AcStandings, ThePlayerAlone) {
  Pages pages;
  pages.s.numCars = 20;
  pages.g.position = 2;
  pages.g.flag = 5;  // checkered
  dac::testing::set_text(pages.s.playerName, u"Ayrton");
  // The surname field already holds the full name, so joining the two fields blindly would print
  // the first name twice.
  dac::testing::set_text(pages.s.playerSurname, u"Ayrton Senna");
  dac::testing::set_text(pages.s.carModel, u"ks_mclaren_mp412c");
  pages.p.isAIControlled = 1;
  const acs::AcCarUi car{"ks_mclaren_mp412c", "McLaren MP4-12C", "McLaren", ""};
  const auto standings = acs::ac_build_standings(pages.snapshot(), car, 1234);

  // ASSERT ends the test when the list has another size, which keeps the indexing below from
  // reading past its end.
  ASSERT_EQ(standings.drivers.size(), 1u);
  EXPECT_EQ(standings.drivers[0].name, "Ayrton Senna");
  EXPECT_EQ(standings.drivers[0].id, "0");
  EXPECT_EQ(standings.drivers[0].car.name, "McLaren MP4-12C");
  EXPECT_EQ(standings.drivers[0].car.id, std::optional<std::string>("ks_mclaren_mp412c"));
  EXPECT_FALSE(standings.drivers[0].car.class_name.has_value()) << "an empty class is absent";
  EXPECT_TRUE(standings.drivers[0].is_player);
  EXPECT_TRUE(standings.drivers[0].is_ai);

  ASSERT_EQ(standings.standings.size(), 1u);
  EXPECT_EQ(standings.standings[0].position, 2);
  EXPECT_EQ(standings.standings[0].car_idx, 0);
  EXPECT_TRUE(standings.standings[0].has_finished);
  EXPECT_FALSE(standings.standings[0].dsq);
  // The player is second and nobody else is listed, so there is no entry to name as leader.
  EXPECT_FALSE(standings.leader_idx.has_value());
  EXPECT_EQ(standings.player_idx, std::optional<std::int32_t>(0));
  EXPECT_EQ(standings.updated_at, 1234u);

  // Without car details the model id from the static page stands in for the name.
  const auto unnamed = acs::ac_build_standings(pages.snapshot(), std::nullopt, 0);
  EXPECT_EQ(unnamed.drivers[0].car.name, "ks_mclaren_mp412c");
}

TEST(AcExtras, PenaltyTimeSectorsAndSetup) {
  Pages penalised;
  penalised.g.penaltyTime = 5.0f;
  const auto penalty = acs::ac_build_extras(penalised.snapshot(), std::nullopt);
  EXPECT_EQ(penalty.penalty_time, 5.0f);
  EXPECT_EQ(penalty.raw_penalty, "None") << "the game publishes no penalty kind";
  EXPECT_FALSE(penalty.penalty_drive_through || penalty.penalty_stop_go || penalty.penalty_cutting);
  EXPECT_FALSE(penalty.split_time.has_value());

  struct Sector {
    std::int32_t index;
    std::optional<std::int32_t> sector;
  };
  // Sectors count from 0 on the page and from 1 in the record. A negative index gives no sector,
  // and neither does INT32_MAX, where adding one would overflow.
  for (const auto& c : {Sector{0, 1}, Sector{2, 3}, Sector{-1, std::nullopt}, Sector{INT32_MAX, std::nullopt}}) {
    Pages pages;
    pages.g.currentSectorIndex = c.index;
    EXPECT_EQ(acs::ac_build_extras(pages.snapshot(), std::nullopt).current_sector, c.sector) << c.index;
  }
  Pages pages;
  pages.s.hasDRS = 1;
  pages.s.sectorCount = 3;
  pages.g.status = 1;  // replay
  const auto x = acs::ac_build_extras(pages.snapshot(), acs::AcSetupFile{"race", "/s/race.ini"});
  // The page only tells whether the car has DRS, so the zone count is expected to be 1 for a car
  // that has it.
  EXPECT_EQ(x.drs_zones, 1);
  EXPECT_EQ(x.sector_count, std::optional<std::int32_t>(3));
  EXPECT_TRUE(x.is_replay);
  EXPECT_EQ(x.setup_name, std::optional<std::string>("race"));
  EXPECT_EQ(x.setup_file_path, std::optional<std::string>("/s/race.ini"));
}

}  // namespace
