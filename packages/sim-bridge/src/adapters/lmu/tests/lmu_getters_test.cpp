/*
 * Writes raw field values into a synthetic game page, opens that page as the adapter would, and
 * compares what the getters build from it with values worked out by hand. The getters read the
 * page in place, so a test can write again after opening and the same page object shows the new
 * values. The width of each write comes from the C++ type of the value, so integers carry explicit
 * types such as std::int32_t or std::uint8_t to match their fields. The setup tests also point the
 * page at a temporary folder on disk.
 */
#include "adapters/lmu/lmu_getters.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "adapters/lmu/tests/lmu_fixture.hpp"
#include "platform/shm_testing.hpp"
#include "shell/log.hpp"
#include "temp_folder.hpp"

namespace sim_bridge::lmu {
namespace {

namespace fs = std::filesystem;
namespace I = layout::info;
namespace S = layout::scoring;
namespace T = layout::telemetry;
namespace W = layout::wheel;

// Gives each test its own page, written through game_, and a look-up table that starts empty.
// Tests fill the page with car() when the vehicle counts should follow, and with put() or
// scoring() when they need a count or slot of their own.
class LmuGettersTest : public ::testing::Test {
 protected:
  // Uses EXPECT and a null return because ASSERT macros work only in functions that return void.
  // The page must already exist, which the construction of game_ sees to before a test body runs.
  std::shared_ptr<const LmuPage> page() {
    auto p = LmuPage::open();
    EXPECT_TRUE(p) << (p ? "" : p.error());
    return p ? *p : nullptr;
  }

  // Must stay declared before game_: members are built in order and destroyed in reverse, so the
  // folder is in force when the page is created and still there when the destructor of game_
  // removes it.
  platform::shm::ScopedFolder folder_;
  testing::LmuGame game_;
  LmuVehicleLookup lookup_;
};

// Two cars are present, so the expected values also prove that the player's telemetry is matched
// by id 42 and not by slot number.
TEST_F(LmuGettersTest, TelemetryOfThePlayersCarAtItsOffsets) {
  game_.put(I::kCurrentET, 12.5);
  game_.put(I::kLapDist, 4000.0);
  game_.car(0, 11, false, 0);
  game_.car(1, 42, true, 3);  // telemetry slot differs from the scoring slot
  game_.scoring(1, S::kLapDist, 1000.0);
  game_.scoring(1, S::kBestLapTime, 100.0);
  game_.scoring(1, S::kDRSState, std::uint8_t{1});
  game_.scoring(1, S::kPathLateral, -1.5);
  // Speed is the length of the velocity vector: with 3 on the first axis and 4 on the third (two
  // doubles, 16 bytes, further on) it is 5 m/s.
  game_.telemetry(3, T::kLocalVel, 3.0);
  game_.telemetry(3, T::kLocalVel + 16, 4.0);
  game_.telemetry(3, T::kGear, std::int32_t{-1});
  game_.telemetry(3, T::kEngineRPM, 7500.0);
  game_.telemetry(3, T::kElapsedTime, 70.0);
  // Lap time is elapsed time less lap start, 70 - 40 = 30 s. The car is at 1000 of 4000 m, so a
  // best lap of 100 s puts it there after 25 s, and the delta is 30 - 25 = 5 s.
  game_.telemetry(3, T::kLapStartET, 40.0);
  game_.telemetry(3, T::kPos + 8, 2.0);
  game_.telemetry(3, T::kOriRow2 + 16, 1.0);
  // The top bit marks the pit lane and the low bits hold a zero-based sector: in_pits becomes true
  // and sector 1 is reported as 2.
  game_.telemetry(3, T::kCurrentSector, std::int32_t(0x80000001u));
  const auto p = page();
  const SimTelemetry t = lmu_build_telemetry(*p);
  EXPECT_EQ(t.timestamp_ms, 12500u);
  EXPECT_FLOAT_EQ(t.speed_mps, 5.0f);
  EXPECT_EQ(t.gear, -1);
  EXPECT_EQ(t.rpm, 7500.0f);
  EXPECT_EQ(t.lap_time, 30.0);
  EXPECT_FLOAT_EQ(t.track_pct, 0.25f);
  EXPECT_FLOAT_EQ(*t.lap_delta_best, 5.0f);
  EXPECT_EQ(t.world_z, 2.0f);
  EXPECT_EQ(t.drs_active, true);
  EXPECT_EQ(t.path_lateral, -1.5f);
  EXPECT_EQ(t.yaw_north, 0.0f);
  EXPECT_TRUE(t.in_pits);
  EXPECT_EQ(lmu_build_extras(*p).current_sector, 2);
}

// A scoring record without matching telemetry must leave the car's own optional values unset,
// while the session values still come through.
TEST_F(LmuGettersTest, WithoutThePlayersCarOnlyTheSessionValues) {
  // A negative session clock is kept in session_time, but the unsigned millisecond timestamp is
  // held at 0 and does not wrap around.
  game_.put(I::kCurrentET, -3.0);
  game_.put(I::kLapDist, 5000.0);
  game_.put(I::kYellowFlagState, std::int8_t{2});
  game_.car(0, 7, true);  // scoring only: no telemetry record carries its id
  game_.scoring_text(0, S::kDriverName, S::kDriverNameSize, "Solo");
  const auto p = page();
  const SimTelemetry t = lmu_build_telemetry(*p);
  EXPECT_EQ(t.timestamp_ms, 0u);
  EXPECT_EQ(t.session_time, -3.0);
  EXPECT_EQ(t.track_length, 5000.0f);
  EXPECT_TRUE(t.yellow_flag);
  // These are optionals, so the check is that none holds a value; a present 0 or false would fail
  // it.
  EXPECT_FALSE(t.world_z || t.drs_active || t.yaw_north || t.path_lateral || t.track_edge);
  EXPECT_EQ(lmu_build_extras(*p).current_sector, 1);
  EXPECT_EQ(lmu_build_player(*p, lookup_).name, "Solo");  // the scoring record alone suffices
  const Standings s = lmu_build_standings(*p, lookup_, 1);
  EXPECT_EQ(s.standings.at(0).speed, 0.0f);
  EXPECT_FALSE(s.standings.at(0).tire_compound);
}

// Counts come from the page as they are and bound the loops over its slots, so both ends need a
// limit: -3 gives no entries, and 200 gives the 104 slots of the layout.
TEST_F(LmuGettersTest, VehicleCountsAreClampedToTheLayout) {
  game_.put(I::kNumVehicles, std::int32_t{-3});
  auto p = page();
  Standings s = lmu_build_standings(*p, lookup_, 1);
  EXPECT_TRUE(s.standings.empty());
  EXPECT_EQ(s.player_idx, -1);
  EXPECT_FALSE(s.leader_idx);
  // The page object opened above is used again, as it shows later writes.
  game_.put(I::kNumVehicles, std::int32_t{200});
  game_.put(T::kActiveVehicles, std::uint8_t{255});
  s = lmu_build_standings(*p, lookup_, 1);
  EXPECT_EQ(s.standings.size(), 104u);
  EXPECT_EQ(lmu_build_session(*p).car_count, 104);
}

TEST_F(LmuGettersTest, StandingsSortedLeaderAndFirstPlayer) {
  // Slots 1 and 5 share place 1. Ids are 100 plus the slot, so sorting by place gives 101, 105,
  // 102, 100, 103, 104, with the tie kept in slot order.
  const std::uint8_t places[] = {3, 1, 2, 4, 5, 1};
  for (std::size_t i = 0; i < 6; ++i) {
    game_.car(i, static_cast<std::int32_t>(100 + i), i == 4 || i == 5);
    game_.scoring(i, S::kPlace, places[i]);
    game_.scoring(i, S::kTimeBehindNext, double(i));
  }
  const auto p = page();
  const Standings s = lmu_build_standings(*p, lookup_, 99);
  const std::int32_t order[] = {101, 105, 102, 100, 103, 104};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(s.standings[i].car_idx, order[i]);
  // The gap behind an entry is the next entry's time to the car ahead: 105 follows 101 and was
  // given 5.0. The last entry has nobody behind it and so no gap.
  EXPECT_EQ(s.standings[0].gap_behind, 5.0);
  EXPECT_FALSE(s.standings[5].gap_behind);
  // The drivers list stays in slot order; only the standings are sorted.
  EXPECT_EQ(s.drivers[0].car_idx, 100);
  EXPECT_EQ(s.leader_idx, 101);  // the first slot with place 1
  EXPECT_EQ(s.player_idx, 104);  // the first player in slot order
  EXPECT_EQ(lmu_build_player(*p, lookup_).car_idx, 104);
}

TEST_F(LmuGettersTest, ExtendedTelemetryAndExtras) {
  game_.car(0, 5, true, 0);
  // Left, centre and right of each tread: on the left-hand wheels the left is the outside.
  const double temps[] = {353.15, 363.15, 358.15};
  // Wheels run front left, front right, rear left, rear right. Temperatures are in kelvin, so the
  // three become 80, 90 and 85 degrees Celsius, averaging 85. Inner and outer swap sides between
  // left and right wheels.
  for (std::size_t w = 0; w < 4; ++w)
    for (int k = 0; k < 3; ++k) game_.telemetry(0, T::kWheels + w * T::kWheelSize + W::kTemperature + 8 * k, temps[k]);
  // The page holds the rear share of braking, while the getter reports the front share in percent:
  // (1 - 0.44) * 100 = 56.
  game_.telemetry(0, T::kRearBrakeBias, 0.44);
  game_.telemetry_text(0, T::kRearTireCompoundName, T::kCompoundNameSize, "Wet");
  game_.telemetry(0, T::kElectricBoostMotorState, std::uint8_t{2});
  // A current sector time of 0 means not yet set, so the last lap's 31.2 is reported instead.
  game_.scoring(0, S::kCurSector1, 0.0);
  game_.scoring(0, S::kLastSector1, 31.2);
  game_.scoring(0, S::kControl, std::int8_t{3});
  const auto p = page();
  const ExtendedTelemetry e = lmu_build_extended_telemetry(*p);
  EXPECT_NEAR(e.tires.rear_left.temp_inner, 85.0f, 1e-4);
  EXPECT_NEAR(e.tires.rear_left.temp_outer, 80.0f, 1e-4);
  EXPECT_NEAR(e.tires.front_right.temp_inner, 80.0f, 1e-4);
  EXPECT_NEAR(e.tires.front_right.temp_outer, 85.0f, 1e-4);
  EXPECT_NEAR(e.tires.front_left.temp_middle, 90.0f, 1e-4);
  EXPECT_NEAR(e.tires.front_left.temp_avg, 85.0f, 1e-4);
  EXPECT_NEAR(*e.brake_bias, 56.0f, 1e-4);
  EXPECT_FALSE(e.energy_mode);  // attack mode 0
  EXPECT_FALSE(e.tires.front_left.compound);
  EXPECT_EQ(e.tires.rear_right.compound, "Wet");
  const extras::RFactor2 x = lmu_build_extras(*p);
  EXPECT_EQ(x.energy_mode, 0);
  EXPECT_EQ(x.sector1_time, 31.2);
  EXPECT_TRUE(x.push_to_pass_active);
  EXPECT_TRUE(x.is_replay);
}

// A car is named by the look-up when it holds the car's file, else by the page's own vehicle
// name: no setting is needed for a session to have its car.
TEST_F(LmuGettersTest, CarNamesComeFromTheLookupTableElseFromThePage) {
  game_.car(0, 1, false);
  game_.car(1, 2, false);
  game_.scoring_text(0, S::kVehFilename, S::kVehFilenameSize, "oreca07_22.veh");
  game_.scoring_text(1, S::kVehFilename, S::kVehFilenameSize, "unknown.veh");
  game_.scoring_text(0, S::kVehicleName, S::kVehicleNameSize, "Team #22");
  game_.scoring_text(1, S::kVehicleName, S::kVehicleNameSize, "Porsche 963 #6");
  const auto p = page();
  // With an empty table the page's name is used and no failed match is logged; the capture starts
  // only after this call.
  EXPECT_EQ(lmu_build_driver(*p, lookup_, 1).car.name, "Team #22");  // empty table: no line
  *lookup_.lock() = {{"oreca07_22.veh", "Oreca 07"}};
  shell::log::Capture log;
  const DriverInfo d = lmu_build_driver(*p, lookup_, 1);
  EXPECT_EQ(d.car.name, "Oreca 07");
  // The look-up replaces only the display name; the id remains the page's vehicle name.
  EXPECT_EQ(d.car.id, "Team #22");
  const auto& meta = std::get<driver_meta::LeMansUltimate>(*d.meta);
  EXPECT_EQ(meta.veh_filename, "oreca07_22.veh");
  EXPECT_FALSE(d.team);
  EXPECT_EQ(lmu_build_driver(*p, lookup_, 2).car.name, "Porsche 963 #6");
  EXPECT_TRUE(log.contains("No vehicle lookup match for veh_filename 'unknown.veh' (1 entries in table)"));
  // An id that no slot carries gives a default driver and not an error.
  const DriverInfo nobody = lmu_build_driver(*p, lookup_, 77);
  EXPECT_EQ(nobody.car_idx, 0);
  EXPECT_EQ(nobody.id, "");
}

// The game's controllers: -1 nobody, 0 the local player, 1 local AI, 2 a remote (human) driver
// online, 3 a replay. Only the AI is one.
TEST_F(LmuGettersTest, OnlyTheLocalAiIsAi) {
  game_.car(0, 1, false);
  struct Control {
    std::int8_t control;
    bool ai;
  };
  for (const auto& c :
       {Control{-1, false}, Control{0, false}, Control{1, true}, Control{2, false}, Control{3, false}}) {
    game_.scoring(0, S::kControl, c.control);
    const auto p = page();
    EXPECT_EQ(lmu_build_driver(*p, lookup_, 1).is_ai, c.ai) << int{c.control};
  }
}

// Adds a user data folder on disk with a Settings/Oreca subfolder, and a player's car whose
// vehicle name picks the subfolder to search.
class LmuSetupsTest : public LmuGettersTest {
 protected:
  // root_ is declared further down but is already built here, since all members are initialised
  // before the constructor body runs.
  LmuSetupsTest() {
    fs::create_directories(root_ / "Settings" / "Oreca");
    game_.put_text(layout::kUserData, layout::kPathSize, root_.path().string());
    game_.car(0, 1, true, 0);
    vehicle("Oreca");
  }

  void vehicle(std::string_view name) { game_.scoring_text(0, S::kVehicleName, S::kVehicleNameSize, name); }
  // The stream is a temporary that closes at the end of its statement, so the time set afterwards
  // is not overwritten by a late flush. A larger age means an older file.
  void file(const fs::path& path, int age_seconds) {
    std::ofstream(path) << "x";
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  }

  vantorel::testing::TempFolder root_{"vantorel-lmu-setups"};
};

// b.SVM wins although c.txt is newer: the extension decides first, in either case, and then the
// latest write time.
TEST_F(LmuSetupsTest, TheNewestSvmOfThePlayersVehicle) {
  const fs::path dir = root_ / "Settings" / "Oreca";
  file(dir / "a.svm", 100);
  file(dir / "b.SVM", 50);
  file(dir / "c.txt", 1);
  file(dir / ".svm", 1);  // no extension
  const auto p = page();
  auto setup = scan_lmu_setups(*p);
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->name, "b");
  EXPECT_EQ(setup->path, (dir / "b.SVM").string());
  EXPECT_EQ(lmu_build_extras(*p).setup_file_path, setup->path);
  EXPECT_EQ(lmu_build_extended_telemetry(*p).setup_name, "b");

  fs::create_directory(dir / "x.svm");  // a folder with the extension counts as well
  fs::last_write_time(dir / "x.svm", fs::file_time_type::clock::now());
  EXPECT_EQ(scan_lmu_setups(*p)->name, "x");
}

// Files lie where a careless path join would find them: "." or an empty name would reach top.svm,
// and "../outside" or "Oreca/../../outside" would reach secret.svm.
TEST_F(LmuSetupsTest, NothingOutsideTheSetupsFolderIsListed) {
  fs::create_directories(root_ / "outside");
  file(root_ / "outside" / "secret.svm", 1);
  file(root_ / "Settings" / "top.svm", 1);
  const auto p = page();
  for (std::string_view name :
       {"../outside", "../../outside", "..", ".", "Oreca/../../outside", "C:\\outside", "Missing"}) {
    SCOPED_TRACE(name);
    vehicle(name);
    EXPECT_FALSE(scan_lmu_setups(*p));
  }
  vehicle("");
  EXPECT_FALSE(scan_lmu_setups(*p));
}

TEST_F(LmuGettersTest, SessionFromTheScoringInformation) {
  game_.put_text(I::kTrackName, I::kTrackNameSize, "Circuit de la Sarthe (24h)");
  game_.put(I::kSession, std::int32_t{13});
  game_.put(I::kGamePhase, std::uint8_t{7});
  // The session ended 100 s ago (1800 - 1900), so no remaining time is given, just as a lap limit
  // of 0 gives no total.
  game_.put(I::kEndET, 1800.0);
  game_.put(I::kCurrentET, 1900.0);
  game_.put(I::kMaxLaps, std::int32_t{0});
  game_.put(I::kAvgPathWetness, 0.1);
  game_.put(I::kWind + 16, -2.0);
  game_.car(0, 3, true, 0);
  game_.scoring(0, S::kFinishStatus, std::int8_t{1});
  game_.scoring(0, S::kTotalLaps, std::int16_t{17});
  // The player's finish status 1 outranks this yellow state, so the flag is checkered; with the
  // status back at 0, state 7 shows as red.
  game_.put(I::kYellowFlagState, std::int8_t{3});
  const auto p = page();
  SessionInfo s = lmu_build_session(*p);
  EXPECT_EQ(s.session_type, SimSessionType::Race);
  EXPECT_EQ(s.session_state, SimSessionState::Cooldown);
  EXPECT_EQ(s.track.id, "Circuit de la Sarthe (24h)");
  EXPECT_EQ(s.track.name, "Circuit de la Sarthe");
  EXPECT_EQ(s.track.config, "24h");
  EXPECT_FALSE(s.time_remaining);
  EXPECT_FALSE(s.laps_total);
  EXPECT_FALSE(s.weather.is_wet);
  EXPECT_FLOAT_EQ(s.weather.wind_speed, 2.0f);
  EXPECT_FLOAT_EQ(s.weather.wind_direction, 180.0f);
  EXPECT_EQ(s.flag, SessionFlag::Checkered);
  EXPECT_EQ(s.laps_completed, 17);

  game_.put_text(I::kTrackName, I::kTrackNameSize, "");
  // The limit is exclusive: 0.1 still counts as dry and 0.11 as wet.
  game_.put(I::kAvgPathWetness, 0.11);
  game_.put(I::kWind + 16, 0.005);
  game_.scoring(0, S::kFinishStatus, std::int8_t{0});
  game_.put(I::kYellowFlagState, std::int8_t{7});
  s = lmu_build_session(*p);
  EXPECT_FALSE(s.track.id);
  EXPECT_EQ(s.track.name, "");
  EXPECT_TRUE(s.weather.is_wet);
  EXPECT_EQ(s.weather.wind_direction, 0.0f);
  EXPECT_EQ(s.flag, SessionFlag::Red);
}

TEST_F(LmuGettersTest, TheDumpWritesTheMainFields) {
  // Slots are filled with scoring() because car() would write its own count over this one. The
  // session line prints the raw 150, while the player search stops at 104.
  game_.put(I::kNumVehicles, std::int32_t{150});
  for (std::size_t i = 0; i < 4; ++i) {
    game_.scoring(i, S::kId, static_cast<std::int32_t>(i));
    game_.scoring_text(i, S::kDriverName, S::kDriverNameSize, "D" + std::to_string(i));
  }
  game_.put_text(I::kTrackName, I::kTrackNameSize, "Monza");
  const auto p = page();
  shell::log::Capture log;
  lmu_write_dump(*p, lookup_, 60);
  EXPECT_TRUE(
      log.contains("[shm dump #60] SESSION \u2014 track: 'Monza', session: 0, game_phase: 0, in_realtime: 0, "
                   "vehicles: 150, max_laps: 0, lap_dist: 0.0, current_et: 0.0, end_et: 0.0"));
  EXPECT_TRUE(log.contains("[shm dump #60] No player found among 104 vehicles"));
  EXPECT_TRUE(log.contains("[shm dump #60] OTHER[2] \u2014 driver: 'D2'"));
  // Slot 3 has a driver too, but the dump lists no more than three other cars.
  EXPECT_FALSE(log.contains("OTHER[3]"));
  EXPECT_TRUE(log.contains("[shm dump #60] Vehicle lookup: 0 entries loaded"));
}

TEST_F(LmuGettersTest, TheDumpOfThePlayersCar) {
  game_.car(0, 9, true, 1);
  game_.scoring_text(0, S::kDriverName, S::kDriverNameSize, "Ana");
  game_.scoring(0, S::kSteamID, std::uint64_t{76561198000000000});
  game_.telemetry(1, T::kGear, std::int32_t{3});
  game_.telemetry(1, T::kEngineRPM, 6543.4);
  // Wheel index 3 is the rear right. One decimal is printed: 180.04 becomes 180.0, and 353.15
  // becomes 353.1 because the nearest double lies just below it.
  game_.telemetry(1, T::kWheels + 3 * T::kWheelSize + W::kPressure, 180.04);
  game_.telemetry(1, T::kWheels + 3 * T::kWheelSize + W::kTemperature, 353.15);
  const auto p = page();
  shell::log::Capture log;
  lmu_write_dump(*p, lookup_, 0);
  EXPECT_TRUE(
      log.contains("[shm dump #0] PLAYER SCORING[0] \u2014 driver: 'Ana', vehicle_name: '', class: '', "
                   "veh_filename: '', pit_group: '', upgrade_pack: ''"));
  EXPECT_TRUE(log.contains("is_player: 1, steam_id: 76561198000000000"));
  EXPECT_TRUE(
      log.contains("[shm dump #0] PLAYER TELEM \u2014 vehicle_name: '', gear: 3, rpm: 6543, max_rpm: 0, "
                   "speed: 0.0 m/s, fuel: 0.00/0.0"));
  EXPECT_TRUE(
      log.contains("[shm dump #0] WHEEL RR \u2014 pressure: 180.0, wear: 0.000, temp: [353.1,0.0,0.0]K, "
                   "brake_temp: 0.0, grip: 0.000, load: 0, surface: '', flat: 0, camber: 0.000"));
  EXPECT_FALSE(log.contains("No player found"));
}

}  // namespace
}  // namespace sim_bridge::lmu
