#include "adapters/assetto_corsa/records.hpp"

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

struct Pages {
  dac::AcStaticPage s;
  dac::AcPhysicsPage p{};
  dac::AcGraphicsPage g;

  dac::AcPageSnapshot snapshot() const {
    return {std::make_shared<const dac::AcStaticPage>(s), std::make_shared<const dac::AcPhysicsPage>(p),
            std::make_shared<const dac::AcGraphicsPage>(g)};
  }
  void cars(std::vector<std::int32_t> ids) {
    g.activeCars = static_cast<std::int32_t>(ids.size());
    g.carID = ids;
    g.carCoordinates.clear();
    for (std::size_t i = 0; i < ids.size(); ++i)
      g.carCoordinates.push_back({float(10 * (i + 1)), float(i + 1), float(-10 * int(i + 1))});
  }
};

TEST(AcTelemetry, GearTimestampAndPedalsFollowThePage) {
  struct Case {
    std::int32_t page_gear;
    std::int8_t gear;
  };
  for (const auto& c : {Case{0, -1}, Case{1, 0}, Case{2, 1}, Case{INT32_MIN, -128}, Case{INT32_MAX, 127}}) {
    Pages pages;
    pages.p.gear = c.page_gear;
    EXPECT_EQ(acs::ac_build_telemetry(pages.snapshot()).gear, c.gear) << c.page_gear;
  }
  struct Stamp {
    std::int32_t packet;
    std::uint64_t ms;
  };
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
  pages.g.iCurrentTime = 61234;
  pages.g.iBestTime = 0;
  pages.g.iLastTime = 90500;
  pages.g.fuelXLap = 0.0f;
  pages.g.isInPit = 0;
  pages.g.isInPitLane = 1;
  const auto t = acs::ac_build_telemetry(pages.snapshot());
  EXPECT_FLOAT_EQ(t.speed_mps, 10.0f);
  EXPECT_FLOAT_EQ(t.speed_mph, 22.3694f);
  EXPECT_FLOAT_EQ(t.clutch, 0.75f);
  EXPECT_EQ(t.rpm, 5000.0f);
  EXPECT_EQ(t.rpm_max, 8000.0f);
  EXPECT_FLOAT_EQ(t.lap_dist, 2500.0f);
  EXPECT_DOUBLE_EQ(t.lap_time, 61.234);
  EXPECT_FALSE(t.best_lap_time.has_value());
  EXPECT_DOUBLE_EQ(t.last_lap_time.value(), 90.5);
  EXPECT_FALSE(t.fuel_per_lap.has_value());
  EXPECT_TRUE(t.on_pit_road);
  EXPECT_TRUE(t.in_pits);
  EXPECT_FALSE(t.drs_active.has_value()) << "a car without DRS has no DRS state";
  EXPECT_FALSE(t.p2p_active.has_value());
}

TEST(AcTelemetry, LapDeltaIsSecondsOrAbsent) {
  Pages pages;
  pages.g.iDeltaLapTime = -250;
  EXPECT_FLOAT_EQ(acs::ac_build_telemetry(pages.snapshot()).lap_delta_best.value(), -0.25f);
  pages.g.iDeltaLapTime = 0;
  EXPECT_FALSE(acs::ac_build_telemetry(pages.snapshot()).lap_delta_best.has_value());
}

TEST(AcTelemetry, PositionFromTyreContactsElseFromThePlayersCarEntry) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> ids;
    std::int32_t player;
    std::int32_t active_cars;
    float x, y;
    std::optional<float> z;
  };
  // Car k of the list sits at (10(k+1), k+1, -10(k+1)).
  const Case cases[] = {
      {"player at list position 3", {4, 5, 6, 9, 2}, 9, 5, 40.0f, -40.0f, 4.0f},
      {"player missing among 5 cars", {4, 5, 6, 7, 8}, 9, 5, 0.0f, 0.0f, std::nullopt},
      {"player missing, one car", {4}, 9, 1, 10.0f, -10.0f, 1.0f},
      {"player missing, count says one", {4, 5}, 9, 1, 10.0f, -10.0f, 1.0f},
      {"no cars", {}, 0, 0, 0.0f, 0.0f, std::nullopt},
  };
  for (const auto& c : cases) {
    Pages pages;
    pages.cars(c.ids);
    pages.g.activeCars = c.active_cars;
    pages.g.playerCarID = c.player;
    const auto t = acs::ac_build_telemetry(pages.snapshot());
    EXPECT_EQ(t.world_x, c.x) << c.what;
    EXPECT_EQ(t.world_y, c.y) << c.what;
    EXPECT_EQ(t.world_z, c.z) << c.what;
  }

  Pages contacts;
  contacts.cars({0});
  contacts.p.tyreContactPoint = {dac::Vec3{1, 2, 3}, dac::Vec3{1, 2, 3}, dac::Vec3{3, 2, 5}, dac::Vec3{3, 2, 5}};
  auto t = acs::ac_build_telemetry(contacts.snapshot());
  EXPECT_EQ(t.world_x, 2.0f);
  EXPECT_EQ(t.world_y, 4.0f);
  EXPECT_EQ(t.world_z, 2.0f);

  contacts.p.tyreContactPoint[0][0] = std::numeric_limits<float>::quiet_NaN();
  t = acs::ac_build_telemetry(contacts.snapshot());
  EXPECT_TRUE(std::isnan(t.world_x)) << "a NaN mean counts as a position";
}

TEST(AcExtendedTelemetry, WheelsUnitsAndSetup) {
  Pages pages;
  pages.p.tyreWear = {0.9f, 0.8f, 1.0f, 0.5f};
  pages.p.suspensionTravel = {0.05f, 0.0f, 0.0f, 0.1f};
  pages.p.rideHeight = {0.06f, 0.07f};
  pages.p.accG = {0.1f, 0.2f, 0.3f};
  pages.p.brakeBias = 0.58f;
  pages.g.tyreCompound = "";
  const auto without = acs::ac_build_extended_telemetry(pages.snapshot(), std::nullopt);
  EXPECT_FLOAT_EQ(without.tires.front_left.wear, 0.1f);
  EXPECT_FLOAT_EQ(without.tires.rear_right.wear, 0.5f);
  EXPECT_EQ(without.tires.front_left.compound, std::optional<std::string>("")) << "present, also when empty";
  EXPECT_FLOAT_EQ(without.suspension_travel[0], 50.0f);
  EXPECT_FLOAT_EQ(without.ride_height_rear, 70.0f);
  EXPECT_EQ(without.g_forces, (std::array<float, 3>{0.1f, 0.3f, 0.2f}));
  EXPECT_FLOAT_EQ(without.brake_bias.value(), 58.0f);
  EXPECT_FALSE(without.setup_name.has_value());

  const auto with = acs::ac_build_extended_telemetry(pages.snapshot(), acs::AcSetupFile{"quali", "/x/quali.ini"});
  EXPECT_EQ(with.setup_name, std::optional<std::string>("quali"));
}

TEST(AcSession, KindsFlagsAndTrackNames) {
  struct Kind {
    dac::AcSessionType page;
    SimSessionType type;
  };
  for (const auto& c : {Kind{dac::AcSessionType::unknown, SimSessionType::Unknown},
                        Kind{dac::AcSessionType::race, SimSessionType::Race},
                        Kind{dac::AcSessionType::drift, SimSessionType::OfflineTesting},
                        Kind{dac::AcSessionType::hotstint, SimSessionType::Practice},
                        Kind{dac::AcSessionType::hotlap_superpole, SimSessionType::Qualify}}) {
    Pages pages;
    pages.g.session = c.page;
    EXPECT_EQ(acs::ac_build_session(pages.snapshot(), std::nullopt).session_type, c.type);
  }
  struct Flag {
    std::int32_t page;
    SessionFlag flag;
  };
  for (const auto& c : {Flag{0, SessionFlag::Green}, Flag{6, SessionFlag::Black}, Flag{8, SessionFlag::Orange},
                        Flag{5, SessionFlag::Checkered}, Flag{9, SessionFlag::Green}}) {
    Pages pages;
    pages.g.flag = dac::ac_flag_from_page(c.page);
    EXPECT_EQ(acs::ac_build_session(pages.snapshot(), std::nullopt).flag, c.flag) << c.page;
  }
  struct State {
    dac::AcStatus status;
    SimSessionState state;
    bool active;
  };
  for (const auto& c : {State{dac::AcStatus::off, SimSessionState::Invalid, false},
                        State{dac::AcStatus::replay, SimSessionState::Racing, false},
                        State{dac::AcStatus::live, SimSessionState::Racing, true},
                        State{dac::AcStatus::pause, SimSessionState::Invalid, true}}) {
    Pages pages;
    pages.g.status = c.status;
    const auto session = acs::ac_build_session(pages.snapshot(), std::nullopt);
    EXPECT_EQ(session.session_state, c.state);
    EXPECT_EQ(session.is_active, c.active);
  }

  Pages pages;
  pages.s.track = "monza";
  pages.s.trackConfiguration = "gp";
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
  pages.s.trackConfiguration = "";
  session = acs::ac_build_session(pages.snapshot(), std::nullopt);
  EXPECT_EQ(session.track.display_name, "monza (AC)");
  EXPECT_FALSE(session.track.config.has_value());
}

TEST(AcStandings, ThePlayerFirstThenTheOtherCarsInListOrder) {
  Pages pages;
  pages.cars({3, 0, 7});
  pages.g.playerCarID = 0;
  pages.g.position = 2;
  pages.g.penalty = dac::AcPenalty::DisqualifiedIgnoredMandatoryPit;
  pages.s.playerName = "Ayrton";
  pages.s.playerSurname = "Ayrton Senna";
  pages.s.carModel = "ks_mclaren_mp412c";
  pages.p.isAIControlled = 1;
  const acs::AcCarUi car{"ks_mclaren_mp412c", "McLaren MP4-12C", "McLaren", ""};
  const auto standings = acs::ac_build_standings(pages.snapshot(), car, 1234);

  ASSERT_EQ(standings.drivers.size(), 3u);
  EXPECT_EQ(standings.drivers[0].name, "Ayrton Senna");
  EXPECT_EQ(standings.drivers[0].car.name, "McLaren MP4-12C");
  EXPECT_EQ(standings.drivers[0].car.id, std::optional<std::string>("ks_mclaren_mp412c"));
  EXPECT_FALSE(standings.drivers[0].car.class_name.has_value()) << "an empty class is absent";
  EXPECT_TRUE(standings.drivers[0].is_player);
  EXPECT_TRUE(standings.drivers[0].is_ai);
  EXPECT_EQ(standings.drivers[1].name, "Car 3");
  EXPECT_EQ(standings.drivers[2].name, "Car 7");
  EXPECT_TRUE(standings.drivers[2].is_ai);

  ASSERT_EQ(standings.standings.size(), 3u);
  EXPECT_EQ(standings.standings[0].position, 2);
  EXPECT_TRUE(standings.standings[0].dsq);
  EXPECT_EQ(standings.standings[1].position, 1);
  EXPECT_EQ(standings.standings[1].driver_id, "3");
  EXPECT_EQ(standings.standings[2].position, 3);
  EXPECT_TRUE(standings.standings[2].on_track);
  EXPECT_FALSE(standings.leader_idx.has_value());
  EXPECT_EQ(standings.player_idx, std::optional<std::int32_t>(0));
  EXPECT_EQ(standings.updated_at, 1234u);

  const auto unnamed = acs::ac_build_standings(pages.snapshot(), std::nullopt, 0);
  EXPECT_EQ(unnamed.drivers[0].car.name, "ks_mclaren_mp412c");
}

TEST(AcExtras, PenaltiesSectorsAndSetup) {
  struct Case {
    std::int32_t penalty;
    bool drive_through, stop_go, cutting;
    const char* name;
  };
  for (const auto& c :
       {Case{0, false, false, false, "None"}, Case{1, true, false, true, "DriveThroughCutting"},
        Case{3, false, true, true, "StopAndGo20Cutting"}, Case{9, false, true, false, "StopAndGo20PitSpeeding"},
        Case{13, false, false, false, "DisqualifiedIgnoredMandatoryPit"},
        Case{19, true, false, false, "DriveThroughIgnoredDriverStint"},
        Case{20, false, false, false, "DisqualifiedIgnoredDriverStint"}}) {
    Pages pages;
    pages.g.penalty = dac::ac_penalty_from_page(c.penalty);
    const auto x = acs::ac_build_extras(pages.snapshot(), std::nullopt);
    EXPECT_EQ(x.penalty_drive_through, c.drive_through) << c.penalty;
    EXPECT_EQ(x.penalty_stop_go, c.stop_go) << c.penalty;
    EXPECT_EQ(x.penalty_cutting, c.cutting) << c.penalty;
    EXPECT_EQ(x.raw_penalty, c.name);
  }
  struct Sector {
    std::int32_t index;
    std::optional<std::int32_t> sector;
  };
  for (const auto& c : {Sector{0, 1}, Sector{2, 3}, Sector{-1, std::nullopt}, Sector{INT32_MAX, std::nullopt}}) {
    Pages pages;
    pages.g.currentSectorIndex = c.index;
    EXPECT_EQ(acs::ac_build_extras(pages.snapshot(), std::nullopt).current_sector, c.sector) << c.index;
  }
  Pages pages;
  pages.s.hasDRS = 1;
  pages.s.sectorCount = 3;
  pages.g.status = dac::AcStatus::replay;
  pages.g.isValidLap = 1;
  const auto x = acs::ac_build_extras(pages.snapshot(), acs::AcSetupFile{"race", "/s/race.ini"});
  EXPECT_EQ(x.drs_zones, 1);
  EXPECT_EQ(x.sector_count, std::optional<std::int32_t>(3));
  EXPECT_TRUE(x.is_replay);
  EXPECT_EQ(x.is_valid_lap, 1);
  EXPECT_EQ(x.setup_name, std::optional<std::string>("race"));
  EXPECT_EQ(x.setup_file_path, std::optional<std::string>("/s/race.ini"));
}

}  // namespace
