/*
 * Checks the functions that turn a page snapshot into the bridge's telemetry, session, standings
 * and driver types, along with the rules they share. There is no shared memory and no thread: a
 * test fills plain page structs, takes a snapshot and compares the built result with values that
 * can be worked out by hand. Fields a test leaves alone keep their defaults, so each test sets
 * little beyond what it is about.
 */
#include "adapters/rfactor2/getters.hpp"

#include <gtest/gtest.h>

#include "adapters/rfactor2/rules.hpp"

namespace sim_bridge::rfactor2 {
namespace {

using dashvane::Rf2PageSnapshot;
using dashvane::Rf2VehicleScoring;
using dashvane::Rf2VehicleTelemetry;

// Editable copies of the three pages a snapshot points to. Tests change them freely between
// builds.
struct Pages {
  dashvane::Rf2ScoringPage scoring;
  dashvane::Rf2TelemetryPage telemetry;
  dashvane::Rf2ExtendedPage extended;

  // Copies the pages into new shared objects on each call, so a snapshot does not follow later
  // edits; a test that changes a page has to call this again.
  Rf2PageSnapshot snapshot() const {
    Rf2PageSnapshot s;
    s.scoring = std::make_shared<const dashvane::Rf2ScoringPage>(scoring);
    s.telemetry = std::make_shared<const dashvane::Rf2TelemetryPage>(telemetry);
    s.extended = std::make_shared<const dashvane::Rf2ExtendedPage>(extended);
    return s;
  }
};

// A minimal scoring record. It does not mark the car as the player's, so tests that need a player
// set is_player themselves.
Rf2VehicleScoring car(std::int32_t id, std::uint8_t place, double gap_ahead = 0) {
  Rf2VehicleScoring v;
  v.id = id;
  v.place = place;
  v.time_behind_next = gap_ahead;
  v.driver_name = "Driver " + std::to_string(id);
  return v;
}

// The player's car has id 7 and the only telemetry record has id 8. Values from scoring must come
// through, while those that need telemetry stay at zero or empty.
TEST(Rf2Getters, PlayerWithoutTelemetryVehicleKeepsTheScoringValues) {
  Pages p;
  p.scoring.lap_dist = 4000;
  p.scoring.current_et = -2.5;
  Rf2VehicleScoring player = car(7, 1);
  player.is_player = 1;
  player.best_lap_time = 100;
  player.last_lap_time = 101;
  player.lap_dist = 1000;
  player.cur_sector1 = 30;
  p.scoring.vehicles = {player};
  Rf2VehicleTelemetry other;
  other.id = 8;
  // This would read as 5 m/s if the record were wrongly taken for the player's; the test expects a
  // speed of 0.
  other.local_vel = {3, 0, 4};
  p.telemetry.vehicles = {other};

  const SimTelemetry t = rf2_build_telemetry(p.snapshot());
  // A session clock of -2.5 s, as before a start, cannot be an unsigned timestamp and saturates to
  // 0, while session_time keeps the sign.
  EXPECT_EQ(t.timestamp_ms, 0u);
  EXPECT_EQ(t.session_time, -2.5);
  EXPECT_EQ(t.speed_mps, 0.0f);
  EXPECT_EQ(t.lap_time, 0.0);
  EXPECT_FALSE(t.world_z);
  EXPECT_FALSE(t.yaw_north);
  EXPECT_EQ(t.best_lap_time, 100.0);
  EXPECT_EQ(t.last_lap_time, 101.0);
  // 1000 m of a 4000 m lap.
  EXPECT_FLOAT_EQ(t.track_pct, 0.25f);
  ASSERT_TRUE(t.lap_delta_best);
  // The lap time of 0 less a quarter of the best lap: 0 - 0.25 × 100 = -25.
  EXPECT_FLOAT_EQ(*t.lap_delta_best, -25.0f);
  const extras::RFactor2 x = rf2_build_extras(p.snapshot());
  EXPECT_EQ(x.current_sector, 1);
  EXPECT_EQ(x.sector1_time, 30.0);
}

// The player is second in the buffer and in position, so taking the first vehicle instead of the
// marked one would fail. Each input is chosen so that its converted value is easy to recognise.
TEST(Rf2Getters, TelemetryOfThePlayersCar) {
  Pages p;
  p.scoring.lap_dist = 2000;
  p.scoring.yellow_flag_state = 1;
  Rf2VehicleScoring player = car(3, 2);
  player.is_player = 1;
  player.in_pits = 0;
  // A lap that does not count is reported as invalid, hence the lap_invalid check below.
  player.count_lap_flag = 0;
  p.scoring.vehicles = {car(1, 1), player};
  Rf2VehicleTelemetry t;
  t.id = 3;
  t.local_vel = {3, 0, 4};
  t.gear = 0x1FF;  // low byte -1
  // Lap time is the elapsed time less the start of the lap: 50 - 20 = 30.
  t.elapsed_time = 50;
  t.lap_start_et = 20;
  // Three different numbers show the change of axes: the game's z (3) becomes world_y and its y
  // (2), the height, becomes world_z.
  t.pos = {1, 2, 3};
  // In m/s², so dividing by 9.81 gives 1 g sideways and -2 g lengthwise.
  t.local_accel = {9.81, 0, -19.62};
  // Equal x and z parts make an angle of 45 degrees, the 0.785398163 radians expected below.
  t.ori[2] = {1, 0, 1};
  // Bit 31 is the pit mark and the low bits hold the sector counted from 0, so this one number
  // yields both in_pits and current sector 3. Scoring's own in_pits is 0, which is why on_pit_road
  // stays false.
  t.current_sector = static_cast<std::int32_t>(0x80000002u);
  t.speed_limiter = 1;
  p.telemetry.vehicles = {t};
  p.extended.anti_lock_brakes = 1;

  const SimTelemetry out = rf2_build_telemetry(p.snapshot());
  EXPECT_FLOAT_EQ(out.speed_mps, 5.0f);
  // 5 m/s × 3.6.
  EXPECT_FLOAT_EQ(out.speed_kph, 18.0f);
  EXPECT_EQ(out.gear, -1);
  EXPECT_EQ(out.lap_time, 30.0);
  EXPECT_EQ(out.world_x, 1.0f);
  EXPECT_EQ(out.world_y, 3.0f);
  EXPECT_EQ(out.world_z, 2.0f);
  EXPECT_FLOAT_EQ(out.lat_g, 1.0f);
  EXPECT_FLOAT_EQ(out.lon_g, -2.0f);
  EXPECT_FLOAT_EQ(*out.yaw_north, 0.785398163f);
  EXPECT_TRUE(out.in_pits);  // bit 31 of the sector
  EXPECT_FALSE(out.on_pit_road);
  EXPECT_TRUE(out.pit_limiter);
  EXPECT_TRUE(out.lap_invalid);
  EXPECT_TRUE(out.abs_active);
  EXPECT_FALSE(out.tc_active);
  EXPECT_TRUE(out.yellow_flag);
  EXPECT_EQ(rf2_build_extras(p.snapshot()).current_sector, 3);
}

// Covers kelvin to Celsius and metres to millimetres, and that inner and outer swap sides between
// the left-hand and right-hand wheels.
TEST(Rf2Getters, ExtendedTelemetryConvertsUnits) {
  Pages p;
  Rf2VehicleScoring player = car(1, 1);
  player.is_player = 1;
  p.scoring.vehicles = {player};
  Rf2VehicleTelemetry t;
  t.id = 1;
  // Left, centre and right of each tread: on the left-hand wheels the left is the outside.
  for (auto& wheel : t.wheels) wheel.temperature = {353.15, 363.15, 358.15};
  // Index 3 is the rear right wheel; 0.025 m becomes 25 mm.
  t.wheels[3].suspension_deflection = 0.025;
  t.front_ride_height = 0.05;
  t.front_tire_compound_name = "Soft";
  p.telemetry.vehicles = {t};
  const ExtendedTelemetry e = rf2_build_extended_telemetry(p.snapshot());
  for (const TireData* left : {&e.tires.front_left, &e.tires.rear_left}) {
    // Compared with a tolerance, since the subtraction of 273.15 and the narrowing to float need
    // not give exactly 85.
    EXPECT_NEAR(left->temp_inner, 85.0f, 1e-4);
    EXPECT_NEAR(left->temp_outer, 80.0f, 1e-4);
  }
  for (const TireData* right : {&e.tires.front_right, &e.tires.rear_right}) {
    EXPECT_NEAR(right->temp_inner, 80.0f, 1e-4);
    EXPECT_NEAR(right->temp_outer, 85.0f, 1e-4);
  }
  EXPECT_NEAR(e.tires.front_left.temp_middle, 90.0f, 1e-4);
  // (85 + 90 + 80) / 3 = 85.
  EXPECT_NEAR(e.tires.front_left.temp_avg, 85.0f, 1e-4);
  EXPECT_EQ(e.tires.front_right.compound, "Soft");
  EXPECT_FALSE(e.tires.rear_left.compound);  // empty rear compound text
  EXPECT_FLOAT_EQ(e.suspension_travel[3], 25.0f);
  EXPECT_FLOAT_EQ(e.ride_height_front, 50.0f);
}

TEST(Rf2Getters, StandingsAreOrderedByPositionWithGapsBehind) {
  Pages p;
  // Positions 3, 1, 2, 2 in buffer order. Cars 12 and 13 tie, and their different gaps reveal
  // which of them came first after the sort.
  p.scoring.vehicles = {car(10, 3, 3.0), car(11, 1, 0.0), car(12, 2, 2.0), car(13, 2, 2.5)};
  const Standings s = rf2_build_standings(p.snapshot(), 1234);
  ASSERT_EQ(s.standings.size(), 4u);
  const std::int32_t order[] = {11, 12, 13, 10};  // equal positions keep buffer order
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s.standings[i].car_idx, order[i]);
  // The gap behind is the next entry's gap ahead: car 11 takes 2.0 from car 12, and so on down to
  // the last, which has nobody behind it.
  EXPECT_EQ(s.standings[0].gap_behind, 2.0);
  EXPECT_EQ(s.standings[1].gap_behind, 2.5);
  EXPECT_EQ(s.standings[2].gap_behind, 3.0);
  EXPECT_FALSE(s.standings[3].gap_behind);
  EXPECT_EQ(s.drivers[0].car_idx, 10);  // drivers keep buffer order
  EXPECT_EQ(s.leader_idx, 11);
  EXPECT_EQ(s.player_idx, -1);
  EXPECT_EQ(s.updated_at, 1234u);
  EXPECT_FALSE(s.standings[0].tire_compound);  // no telemetry vehicle
}

// Checks the number tables at and just past the edges of their ranges, then the precedence of the
// flags.
TEST(Rf2Getters, SessionTypesPhasesAndFlags) {
  using rules::PlayerFlags;
  const std::pair<std::int32_t, SimSessionType> sessions[] = {
      {0, SimSessionType::OfflineTesting}, {4, SimSessionType::Practice}, {5, SimSessionType::Qualify},
      {9, SimSessionType::Warmup},         {13, SimSessionType::Race},    {14, SimSessionType::Unknown},
      {-1, SimSessionType::Unknown}};
  for (auto [n, type] : sessions) EXPECT_EQ(rules::session_type(n), type) << n;
  const std::pair<int, SimSessionState> phases[] = {{0, SimSessionState::GetInCar},   {2, SimSessionState::Warmup},
                                                    {3, SimSessionState::ParadeLaps}, {6, SimSessionState::Racing},
                                                    {7, SimSessionState::Cooldown},   {8, SimSessionState::Checkered},
                                                    {9, SimSessionState::Invalid},    {200, SimSessionState::Invalid}};
  for (auto [n, state] : phases) EXPECT_EQ(rules::session_state(static_cast<std::uint8_t>(n)), state) << n;

  struct FlagCase {
    std::optional<PlayerFlags> player;
    std::int8_t yellow;
    SessionFlag flag;
  };
  // The rows run in order of precedence. The first two also carry yellow state 3, so they pass
  // only if the player's own finish or blue flag is looked at first; a state of -1 counts as no
  // yellow.
  const FlagCase flags[] = {
      {PlayerFlags{1, 0}, 3, SessionFlag::Checkered},
      {PlayerFlags{0, 6}, 3, SessionFlag::Blue},
      {PlayerFlags{0, 0}, 6, SessionFlag::FullCourseYellow},
      {PlayerFlags{0, 0}, 7, SessionFlag::Red},
      {PlayerFlags{0, 0}, 0, SessionFlag::Green},
      {PlayerFlags{0, 1}, 0, SessionFlag::None},
      {std::nullopt, 0, SessionFlag::Green},
      {std::nullopt, -1, SessionFlag::Green},
  };
  for (const auto& c : flags) EXPECT_EQ(rules::session_flag(c.player, c.yellow), c.flag);
}

TEST(Rf2Getters, SessionTrackWeatherAndTime) {
  Pages p;
  p.scoring.track_name = "Hill (GP)";
  p.scoring.wind = {3, 0, 4};
  p.scoring.end_et = 1800;
  // The session's end already lies behind the current time, so there must be no remaining time
  // rather than -100.
  p.scoring.current_et = 1900;
  p.scoring.avg_path_wetness = 0.11;
  p.scoring.vehicles = {car(1, 1), car(2, 2)};
  SessionInfo s = rf2_build_session(p.snapshot());
  EXPECT_EQ(s.track.id, "Hill (GP)");
  EXPECT_EQ(s.track.name, "Hill");
  EXPECT_EQ(s.track.config, "GP");
  EXPECT_EQ(s.track.display_name, "Hill - GP");
  EXPECT_FLOAT_EQ(s.weather.wind_speed, 5.0f);
  // atan2(3, 4) in degrees.
  EXPECT_NEAR(s.weather.wind_direction, 36.87f, 0.01f);
  EXPECT_FALSE(s.time_remaining);
  EXPECT_FALSE(s.laps_total);
  EXPECT_TRUE(s.weather.is_wet);
  EXPECT_EQ(s.car_count, 2);
  EXPECT_EQ(s.flag, SessionFlag::Green);

  // The length is 0.005, under the 0.01 limit for calm air, so the direction is 0 although the
  // vector points the same way as before.
  p.scoring.wind = {0.003, 0, 0.004};
  p.scoring.track_name = "";
  s = rf2_build_session(p.snapshot());
  EXPECT_EQ(s.weather.wind_direction, 0.0f);
  EXPECT_FALSE(s.track.id);
  EXPECT_EQ(s.track.name, "");
}

TEST(Rf2Getters, SectorTimesFromCumulativeSplits) {
  extras::RFactor2 x;
  // With no current sector 1, its time falls back to the last lap's 31.2, but sector 2 stays at
  // the full 65.0: the last lap's sector 1 must not be taken off the current lap's split.
  rules::fill_sector_times({.cur_sector1 = 0, .cur_sector2 = 65.0, .last_sector1 = 31.2}, x);
  EXPECT_EQ(x.sector1_time, 31.2);
  EXPECT_EQ(x.sector2_time, 65.0);
  EXPECT_FALSE(x.sector3_time);
  // Fills the same object again, so values left from the first call would show. With no current
  // splits, sector 2 is 70 - 30 and sector 3 is 100 - 70; the bests are 68 - 29 and 98 - 68.
  rules::fill_sector_times({.last_sector1 = 30,
                            .last_sector2 = 70,
                            .last_lap_time = 100,
                            .best_sector1 = 29,
                            .best_sector2 = 68,
                            .best_lap_time = 98},
                           x);
  EXPECT_EQ(x.sector2_time, 40.0);
  EXPECT_EQ(x.sector3_time, 30.0);
  EXPECT_EQ(x.sector1_best, 29.0);
  EXPECT_EQ(x.sector2_best, 39.0);
  EXPECT_EQ(x.sector3_best, 30.0);
}

TEST(Rf2Getters, DriversByIdAndThePlayer) {
  Pages p;
  Rf2VehicleScoring v = car(21, 1);
  v.vehicle_name = "Oreca 07";
  v.vehicle_class = "";
  v.pit_group = "";
  v.control = 1;
  p.scoring.vehicles = {v};
  // Looked up by the car's id, 21, not by its place in the list, which is 0.
  const DriverInfo d = rf2_build_driver(p.snapshot(), 21);
  EXPECT_EQ(d.id, "21");
  EXPECT_EQ(d.car.id, "Oreca 07");
  EXPECT_FALSE(d.car.class_name);
  EXPECT_EQ(d.team, "");  // present even when empty
  EXPECT_TRUE(d.is_ai);
  ASSERT_TRUE(d.meta);
  EXPECT_EQ(std::get<driver_meta::RFactor2>(*d.meta).vehicle_name, "Oreca 07");

  // The game's controllers: -1 nobody, 0 the local player, 1 local AI, 2 a remote (human)
  // driver online, 3 a replay. Only the AI is one.
  struct Control {
    std::int8_t control;
    bool ai;
  };
  for (const auto& c :
       {Control{-1, false}, Control{0, false}, Control{1, true}, Control{2, false}, Control{3, false}}) {
    p.scoring.vehicles[0].control = c.control;
    EXPECT_EQ(rf2_build_driver(p.snapshot(), 21).is_ai, c.ai) << int{c.control};
  }

  // An id that no vehicle carries gives a default driver rather than an error, so callers have to
  // check the id or the meta to tell.
  const DriverInfo missing = rf2_build_driver(p.snapshot(), 99);
  EXPECT_EQ(missing.car_idx, 0);
  EXPECT_EQ(missing.id, "");
  EXPECT_FALSE(missing.meta);
  // No vehicle is marked as the player's, yet the result still has is_player set; its empty id
  // shows that no car was found.
  const DriverInfo player = rf2_build_player(p.snapshot());
  EXPECT_TRUE(player.is_player);
  EXPECT_EQ(player.id, "");
}

}  // namespace
}  // namespace sim_bridge::rfactor2
