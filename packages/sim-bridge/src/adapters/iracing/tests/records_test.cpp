// The iRacing records built from real snapshots of a synthetic page.
#include <gtest/gtest.h>

#include <cmath>

#include "adapters/iracing/records.hpp"
#include "snapshot_source.hpp"

namespace sim_bridge::iracing {
namespace {

using dashvane::iracing::SessionDoc;
using dashvane::iracing::VarType;
using testing::SnapshotSource;

// Looks up the key the rows below use. The row `W: 1` has no such key, so this is also how the
// tests hand in an absent value.
YamlRef scalar(const SessionDoc& doc) { return doc["V"]; }

// Three text rules checked from tables. The input is streamed into each expectation, so a failing
// row names itself.
TEST(IRacingRules, TrackLengthIncidentLimitAndColours) {
  // The number is scaled by 1000 whatever the unit says: 5.51 gives 5510 for "km" and for "mi"
  // alike. A no-break space (U+00A0) counts as space before the number and before the unit, and a
  // leading plus is accepted. Text without a number gives no value rather than 0.
  struct Length {
    const char* text;
    std::optional<float> metres;
  } lengths[] = {{"5.51 km", 5510.0f},
                 {"5.51 mi", 5510.0f},
                 {"abc km", std::nullopt},
                 {"", std::nullopt},
                 {"  \u00a06.4\u00a0km", 6400.0f},
                 {"+2 km", 2000.0f},
                 // A broken sequence is no space, even where its bits would spell U+2000.
                 {"6.4\xE2\x80\xC0km", std::nullopt}};
  for (const auto& c : lengths) EXPECT_EQ(track_length_metres(c.text), c.metres) << c.text;

  // The limit is a whole number, plain or quoted, and its sign is kept. Everything else comes out
  // as 0: words, empty text, a fraction, a leading space, and 99999999999, which is beyond 32 bits
  // and is not clamped to the largest value.
  struct Limit {
    const char* yaml;
    std::int32_t limit;
  } limits[] = {{"V: unlimited", 0}, {"V: '17'", 17}, {"V: 17", 17},   {"V: 99999999999", 0},   {"V: '+5'", 5},
                {"V: '-3'", -3},     {"V: ''", 0},    {"V: ' 17'", 0}, {"V: '99999999999'", 0}, {"V: 1.5", 0}};
  for (const auto& c : limits) {
    auto doc = SessionDoc::parse(c.yaml);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(parse_incident_limit(scalar(*doc)), c.limit) << c.yaml;
  }

  // A number is written as six lower-case hex digits of its low 24 bits, so 0x1ffda59 loses its
  // leading 1 and 16777215 becomes #ffffff. Text may carry the 0x prefix twice and keeps its own
  // letter case. Missing or non-hex input gives upper-case #FFFFFF, which lets a failing row be
  // told from a real white.
  struct Colour {
    const char* yaml;
    const char* colour;
  } colours[] = {{"V: 0xffda59", "#ffda59"},     {"V: 16777215", "#ffffff"}, {"V: '0xffda59'", "#ffda59"},
                 {"V: '0x0xAB12CD'", "#AB12CD"}, {"W: 1", "#FFFFFF"},        {"V: 'red;background:url(x)'", "#FFFFFF"},
                 {"V: '0xzz'", "#FFFFFF"},       {"V: 0x1ffda59", "#ffda59"}};
  for (const auto& c : colours) {
    auto doc = SessionDoc::parse(c.yaml);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(colour_of(scalar(*doc)), c.colour) << c.yaml;
  }
}

// Nearly all the staged numbers are exact in binary (0.75, 0.125, 61.25), so the record can be
// compared without a tolerance, and a lossy conversion on the way would show.
TEST(IRacingTelemetry, LiveValuesReadBackExactly) {
  SnapshotSource source;
  auto& page = source.page();
  page.set("Speed", 10.0);
  page.set("RPM", 7250.5);
  page.set("Gear", -1);
  page.set("Throttle", 0.75);
  page.set("Brake", 0.125);
  page.set("FuelLevel", 42.5);
  page.set("Lap", 7);
  page.set("LapCurrentLapTime", 61.25);
  page.set("LapBestLapTime", 120.5);
  page.set("LapDistPct", 0.5);
  page.set("PlayerCarIdx", 1);
  page.set("PlayerCarMyIncidentCount", 4);
  page.set("Lat", 47.25);
  page.set("Lon", 8.75);
  page.set("OnPitRoad", 1);
  page.set("YawNorth", 1.5);
  // The text supplies what the variables do not: the red line becomes rpm_max, the tank size
  // becomes fuel_capacity, and TrackLength and IncidentLimit go through the rules tested above.
  auto snapshot = source.read(R"(
WeekendInfo:
 TrackLength: 5.51 km
 WeekendOptions:
  IncidentLimit: 17
DriverInfo:
 DriverCarIdx: 1
 DriverCarRedLine: 7800.000
 DriverCarFuelMaxLtr: 110.500
 Drivers:
 - CarIdx: 0
 - CarIdx: 1
)");
  SimTelemetry t = telemetry_from(*snapshot);
  EXPECT_EQ(t.speed_mps, 10.0f);
  // 10 m/s times 3.6.
  EXPECT_EQ(t.speed_kph, 36.0f);
  // The product has to be formed in float, as here, to match bit for bit; a double product
  // narrowed afterwards may differ in the last digit. The next line pins the number itself within
  // a tolerance.
  EXPECT_EQ(t.speed_mph, 10.0f * 2.237f);
  EXPECT_FLOAT_EQ(t.speed_mph, 22.369999f);
  EXPECT_EQ(t.rpm, 7250.5f);
  EXPECT_EQ(t.rpm_max, 7800.0f);
  EXPECT_EQ(t.fuel_capacity, 110.5f);
  EXPECT_EQ(t.gear, -1);
  EXPECT_EQ(t.throttle, 0.75f);
  EXPECT_EQ(t.brake, 0.125f);
  EXPECT_EQ(t.fuel_liters, 42.5f);
  EXPECT_EQ(t.lap, 7);
  EXPECT_EQ(t.lap_time, 61.25);
  EXPECT_EQ(t.best_lap_time, 120.5);
  EXPECT_EQ(t.track_length, 5510.0f);
  EXPECT_EQ(t.incidents, 4);
  EXPECT_EQ(t.incident_limit, 17);
  EXPECT_TRUE(t.on_pit_road);
  EXPECT_EQ(t.yaw_north, 1.5f);
  // The part of a degree beyond the whole one is turned into metres: longitude 8.75 leaves 0.75,
  // times 111320 m per degree, shrunk by the cosine of the latitude. The long constant is pi /
  // 180.
  EXPECT_EQ(t.world_x, static_cast<float>(0.75 * 111320.0 * std::cos(47.25 * 0.017453292519943295)));
  // Latitude 47.25 leaves 0.25 of a degree, which is 27635 m; no cosine is needed in this
  // direction.
  EXPECT_EQ(t.world_y, static_cast<float>(0.25 * 110540.0));
  EXPECT_EQ(t.lap_delta_best, 0.0f);  // present in the page as 0
  // A value with no source stays empty, unlike the delta above, whose variable exists and holds 0.
  EXPECT_EQ(t.fuel_per_lap, std::nullopt);
  EXPECT_EQ(t.world_z, std::nullopt);
  // The variable exists and was never set, so the record holds a real 0; with that 0 no nearby
  // cars are listed.
  EXPECT_EQ(t.car_left_right, 0);
  EXPECT_TRUE(t.nearby_cars.empty());

  page.set("Gear", 256);
  // Reading without a text publishes the new values and leaves the session text as it was. A gear
  // of 256 comes out as 0.
  EXPECT_EQ(telemetry_from(*source.read()).gear, 0);
}

// The page offers the best-lap delta only under its `_DD` name and as a double, while the optimal
// delta has its plain float variable. Both must reach the record.
TEST(IRacingTelemetry, DeltasFallBackToTheDoubleVariables) {
  // This list replaces the fixture's default variables, so whatever is not named here is absent
  // from the page instead of present as 0.
  SnapshotSource source({{"LapDeltaToSessionBestLap_DD", VarType::Double, 1, "s"},
                         {"LapDeltaToSessionOptimalLap", VarType::Float, 1, "s"}});
  source.page().set("LapDeltaToSessionBestLap_DD", 0.1);
  source.page().set("LapDeltaToSessionOptimalLap", -0.5);
  SimTelemetry t = telemetry_from(*source.read());
  // The double 0.1 is narrowed to float, hence the comparison with 0.1f.
  EXPECT_EQ(t.lap_delta_best, 0.1f);
  EXPECT_EQ(t.lap_delta_optimal, -0.5f);
  EXPECT_EQ(t.best_lap_time, std::nullopt);
  // With neither a text nor a variable for it, the red line is 0 and not empty, whereas
  // best_lap_time above is empty.
  EXPECT_EQ(t.rpm_max, 0.0f);
  EXPECT_EQ(t.car_left_right, std::nullopt);
}

// Positions are multiples of 1/256 of a lap, which floats hold exactly. On 6.4 km one such step is
// 25 m, so the distances can be compared for equality.
TEST(IRacingTelemetry, NearbyCarsOnlyWhenCarLeftRightSaysSo) {
  SnapshotSource source;
  auto& page = source.page();
  page.set("PlayerCarIdx", 3);
  // The player sits one step before the line. Car 0 at 0.0 differs by -255/256 of a lap, which
  // must wrap to +1/256, or it would count as almost a lap behind.
  page.set("LapDistPct", 255.0 / 256.0);
  page.set("CarIdxLapDistPct", 0.0, 0);            // 25 m ahead across the line
  page.set("CarIdxLapDistPct", 0.00390625, 1);     // 50 m ahead
  page.set("CarIdxLapDistPct", 0.9921875, 2);      // 25 m behind
  page.set("CarIdxLapDistPct", 255.0 / 256.0, 3);  // the player
  page.set("CarIdxLapDistPct", -1.0, 4);           // not on track
  // The remaining cars are parked half a lap away. Left at the page's 0 they would stand on the
  // line, 25 m ahead of the player, and join the list.
  for (int i = 5; i < 64; ++i) page.set("CarIdxLapDistPct", 0.5, i);
  const char* yaml = "WeekendInfo:\n TrackLength: 6.4 km\n";

  // Values 0 and 1 give no cars even though two are close; 2 and 6 give both. The list follows the
  // car index, ahead is positive and behind negative, and car 1 at 50 m is left out.
  struct Case {
    int left_right;
    std::vector<std::pair<std::int32_t, float>> cars;
  } cases[] = {{0, {}}, {1, {}}, {2, {{0, 25.0f}, {2, -25.0f}}}, {6, {{0, 25.0f}, {2, -25.0f}}}};
  for (const auto& c : cases) {
    page.set("CarLeftRight", c.left_right);
    auto t = telemetry_from(*source.read(yaml));
    // The size must be fatal, since the loop below indexes the record's list by the expected
    // length.
    ASSERT_EQ(t.nearby_cars.size(), c.cars.size()) << c.left_right;
    for (std::size_t i = 0; i < c.cars.size(); ++i) {
      EXPECT_EQ(t.nearby_cars[i].car_idx, c.cars[i].first);
      EXPECT_EQ(t.nearby_cars[i].dist_meters, c.cars[i].second);
    }
  }

  // An unusable length text: 0 in the record, 4000 m for the nearby cars.
  page.set("CarLeftRight", 2);
  auto t = telemetry_from(*source.read("WeekendInfo:\n TrackLength: abc km\n"));
  EXPECT_EQ(t.track_length, 0.0f);
  ASSERT_EQ(t.nearby_cars.size(), 2u);
  // One step is now 4000 / 256 = 15.625 m. Car 1, at 31.25 m ahead, is still not listed.
  EXPECT_EQ(t.nearby_cars[0].dist_meters, 0.00390625f * 4000.0f);
  EXPECT_EQ(t.nearby_cars[1].dist_meters, -0.00390625f * 4000.0f);
}

// A variable of the right name but the wrong type is treated as missing, not converted: the float
// 3.0 does not become 3. Without that value the nearby cars are not worked out either.
TEST(IRacingTelemetry, CarLeftRightOfAnotherTypeIsAbsent) {
  SnapshotSource source({{"CarLeftRight", VarType::Float, 1, ""}, {"CarIdxLapDistPct", VarType::Float, 2, ""}});
  source.page().set("CarLeftRight", 3.0);
  auto t = telemetry_from(*source.read());
  EXPECT_EQ(t.car_left_right, std::nullopt);
  EXPECT_TRUE(t.nearby_cars.empty());
}

// Covers how a session name becomes a type and how a word of flag bits becomes one flag.
TEST(IRacingSession, KindsFlagsAndStates) {
  // Letter case does not matter, and a "Lone" prefix is dropped before the kind is chosen, so
  // "Lone Qualify" is plain Qualify. "Lone" with nothing after it has a type of its own, and an
  // empty name is Unknown.
  struct Kind {
    const char* name;
    SimSessionType type;
  } kinds[] = {{"Race", SimSessionType::Race},
               {"Lone Qualify", SimSessionType::Qualify},
               {"Lone Practice", SimSessionType::Practice},
               {"Open Practice", SimSessionType::Practice},
               {"Offline Testing", SimSessionType::OfflineTesting},
               {"Time Trial", SimSessionType::TimeTrial},
               {"Warmup", SimSessionType::Warmup},
               {"", SimSessionType::Unknown},
               {"QUALIFYING", SimSessionType::Qualify},
               {"Lone", SimSessionType::LonePractice}};
  for (const auto& k : kinds) EXPECT_EQ(session_type_of(k.name), k.type) << k.name;

  // iRacing's own bits.
  struct Flag {
    // Several bits can be set at once and one flag must win. 0x000C is green (0x0004) with yellow
    // (0x0008), and yellow wins; a waving or full-course yellow beats the plain one; green beats
    // the start-go bit. The field is unsigned because 0x80000000 does not fit a signed 32-bit
    // integer.
    std::uint32_t bits;
    SessionFlag flag;
  } flags[] = {{0x000C, SessionFlag::Yellow},
               {0x0001 | 0x0010, SessionFlag::Checkered},
               {0x0100 | 0x0008, SessionFlag::YellowWaving},
               {0x00010000, SessionFlag::Black},
               {0x0800, SessionFlag::None},  // ten to go
               {0x0200, SessionFlag::None},  // one lap to green
               {0x0400, SessionFlag::None},  // green held
               {0x4000, SessionFlag::FullCourseYellow},
               {0x8000 | 0x0008, SessionFlag::FullCourseYellow},
               {0x10000000, SessionFlag::StartHidden},
               {0x20000000, SessionFlag::StartReady},
               {0x40000000, SessionFlag::StartSet},
               {0x80000000, SessionFlag::StartGo},
               {0x80000000 | 0x0004, SessionFlag::Green},
               {0, SessionFlag::None}};
  // The bits are printed in hex so that a failure can be matched to its row.
  for (const auto& f : flags) EXPECT_EQ(session_flag_of(f.bits), f.flag) << std::hex << f.bits;
}

// Both reads go through one source and so one client. The second text must replace the first
// completely, with no track detail carried over.
TEST(IRacingSession, ChangesOfTheSessionTextArePickedUp) {
  SnapshotSource source;
  auto& page = source.page();
  page.set("SessionNum", 1);
  page.set("SessionState", 4);
  page.set("SessionFlags", 0x0004);
  page.set("SessionTimeRemain", 1800.5);
  page.set("SessionLapsTotal", 20);
  page.set("RelativeHumidity", 0.55);
  page.set("AirPressure", 1000.0);
  page.set("WindDir", M_PI / 2);
  page.set("TrackWetness", 1);
  page.set("AirTemp", 21.5);
  page.set("IsOnTrack", 1);
  auto first = session_from(*source.read(R"(
WeekendInfo:
 TrackID: 12
 TrackDisplayName: Spa
 TrackConfigName: Grand Prix
 TrackLength: 7.00 km
 TrackCity: Stavelot
 WeekendOptions:
  IncidentLimit: "25"
SessionInfo:
 Sessions:
 - SessionNum: 0
   SessionName: PRACTICE
 - SessionNum: 1
   SessionName: RACE
)"));
  // SessionNum is 1, so the second entry decides; taking the first would give Practice.
  EXPECT_EQ(first.session_type, SimSessionType::Race);
  EXPECT_EQ(first.session_state, SimSessionState::Racing);
  EXPECT_EQ(first.flag, SessionFlag::Green);
  EXPECT_EQ(first.time_remaining, 1800.5);
  EXPECT_EQ(first.laps_total, 20);
  EXPECT_TRUE(first.is_active);
  EXPECT_EQ(first.incident_limit, 25);
  EXPECT_EQ(first.track.id, "12");
  EXPECT_EQ(first.track.name, "Spa");
  EXPECT_EQ(first.track.config, "Grand Prix");
  // The configuration is appended to the name after a dash. The second text has none and shows the
  // bare name.
  EXPECT_EQ(first.track.display_name, "Spa - Grand Prix");
  EXPECT_EQ(first.track.length, 7000.0f);
  EXPECT_EQ(first.track.city, "Stavelot");
  EXPECT_EQ(first.track.country, std::nullopt);
  // A fraction on the page becomes a percentage: 0.55 gives 55.
  EXPECT_EQ(first.weather.humidity, 55.0f);
  // The page's pressure is divided by 100, so 1000 becomes 10.
  EXPECT_EQ(first.weather.pressure, 10.0f);
  // Radians become degrees. Pi has no exact binary form, so this one needs a tolerance.
  EXPECT_FLOAT_EQ(first.weather.wind_direction, 90.0f);
  EXPECT_EQ(first.weather.track_wetness, 0.0f) << "1 is iRacing's dry";
  EXPECT_FALSE(first.weather.is_wet);
  EXPECT_EQ(first.weather.ambient_temp, 21.5f);
  EXPECT_EQ(first.weather.track_temp, 0.0f);  // present in the page as 0

  // State 7 is not a known state and must read as Invalid instead of being cast through.
  page.set("SessionState", 7);
  page.set("IsOnTrack", 0);
  auto second = session_from(*source.read("WeekendInfo:\n TrackID: '12'\n TrackDisplayName: Monza\n"));
  // SessionNum is still 1 on the page, but this text has no session list to look it up in.
  EXPECT_EQ(second.session_type, SimSessionType::Unknown);
  EXPECT_EQ(second.session_state, SimSessionState::Invalid);
  EXPECT_FALSE(second.is_active);
  // The id is taken from a plain number; the quoted '12' is text and gives none, although it looks
  // the same as the first one.
  EXPECT_EQ(second.track.id, std::nullopt);
  EXPECT_EQ(second.track.display_name, "Monza");
  EXPECT_EQ(second.track.config, std::nullopt);
  EXPECT_EQ(second.track.length, 0.0f);
}

// The variables in the types iRacing publishes them in: "SessionFlags" a bitField, "IsOnTrack"
// a bool, "TrackWetness" its enum; and the session string as iRacing writes it.
TEST(IRacingSession, ReadInIRacingsOwnTypesAndMarkers) {
  SnapshotSource source({{"SessionState", VarType::Int, 1, ""},
                         {"IsOnTrack", VarType::Bool, 1, ""},
                         {"SessionFlags", VarType::BitField, 1, ""},
                         {"TrackWetness", VarType::Int, 1, ""},
                         {"LapCompleted", VarType::Int, 1, ""},
                         {"SessionLapsRemainEx", VarType::Int, 1, ""},
                         {"SessionLapsTotal", VarType::Int, 1, ""},
                         {"SessionTimeRemain", VarType::Double, 1, "s"}});
  auto& page = source.page();
  page.set("SessionState", 4);
  // The state staged above says racing, so this shows that IsOnTrack, where the page has it,
  // outranks the state.
  page.set("IsOnTrack", 0);  // in the garage
  page.set("SessionFlags", 0x10000);
  page.set("LapCompleted", 3);
  page.set("SessionLapsRemainEx", 9);
  // 32767 laps and 604800 s (seven days of 86400 s) stand for no limit. The total must stay empty
  // and must not be patched together from the 3 laps completed and 9 remaining staged above.
  page.set("SessionLapsTotal", 32767);
  page.set("SessionTimeRemain", 604800.0);
  auto info = session_from(*source.read("WeekendInfo:\n WeekendOptions:\n  IncidentLimit: 17\n"));
  EXPECT_FALSE(info.is_active) << "not on track in the garage, whatever the session's state";
  EXPECT_EQ(info.flag, SessionFlag::Black);
  EXPECT_EQ(info.laps_completed, 3);
  EXPECT_EQ(info.laps_total, std::nullopt) << "32767 laps: unlimited";
  EXPECT_EQ(info.time_remaining, std::nullopt) << "604800 s: unlimited";
  EXPECT_EQ(info.incident_limit, 17);

  page.set("IsOnTrack", 1);
  page.set("SessionLapsTotal", 20);
  page.set("SessionTimeRemain", 1800.5);
  // Ordinary values in the same variables pass through unchanged, so the empty results above come
  // from the markers and not from the types.
  info = session_from(*source.read());
  EXPECT_TRUE(info.is_active);
  EXPECT_EQ(info.laps_total, 20);
  EXPECT_EQ(info.time_remaining, 1800.5);

  // 0 unknown, 1 dry, 2 mostly dry, 3 very lightly wet ... 7 extremely wet.
  struct Wetness {
    std::int32_t page;
    float wetness;
    bool wet;
  } wetness[] = {{0, 0.0f, false},       {1, 0.0f, false}, {2, 1.0f / 6.0f, false}, {3, 2.0f / 6.0f, true},
                 {5, 4.0f / 6.0f, true}, {7, 1.0f, true},  {8, 0.0f, false},        {-1, 0.0f, false}};
  for (const auto& w : wetness) {
    page.set("TrackWetness", w.page);
    info = session_from(*source.read());
    EXPECT_FLOAT_EQ(info.weather.track_wetness, w.wetness) << w.page;
    EXPECT_EQ(info.weather.is_wet, w.wet) << w.page;
  }
}

// The page has a single variable. Each check shows what stands in for a missing one: a fixed
// default, 0, or no value.
TEST(IRacingSession, AbsentVariablesTakeTheirDefaults) {
  SnapshotSource source({{"SessionState", VarType::Int, 1, ""}});
  source.page().set("SessionState", 4);
  auto info = session_from(*source.read("SessionInfo:\n Sessions:\n - SessionName: Race\n"));
  EXPECT_TRUE(info.is_active);  // no IsOnTrack: the racing state decides
  EXPECT_EQ(info.flag, SessionFlag::None);
  // Neither the page nor the list entry carries a SessionNum, and the entry must still be found.
  EXPECT_EQ(info.session_type, SimSessionType::Race);
  EXPECT_EQ(info.laps_completed, 0);
  // Defaults apply to absence, not to zero: a track temperature present as 0 is reported as 0 in
  // the test above, while an absent one becomes 30.
  EXPECT_EQ(info.weather.ambient_temp, 25.0f);
  EXPECT_EQ(info.weather.track_temp, 30.0f);
  EXPECT_EQ(info.weather.humidity, 50.0f);
  EXPECT_EQ(info.weather.pressure, 1013.0f);
  EXPECT_EQ(info.weather.air_density, std::nullopt);
  EXPECT_EQ(info.time_remaining, std::nullopt);
}

// Four rows for different fallbacks: a safety car, a complete entry, one lacking class name and
// licence, and one without CarIdx, whose zero-based place in the list, 3, serves as its car index.
constexpr const char* kField = R"(
DriverInfo:
 DriverCarIdx: 5
 Drivers:
 - CarIdx: 0
   UserName: Pace Car
   CarScreenName: Safety Car
 - CarIdx: 5
   UserName: Anna
   CarScreenName: Porsche 911 GT3 R
   CarScreenNameShort: 911 GT3 R
   CarClassShortName: GT3
   CarClassColor: 0xffda59
   CarNumber: "42"
   IRating: 2500
   LicString: A 3.41
   LicColor: 0x0153db
   TeamName: Team A
   ClubName: "  Benelux  "
 - CarIdx: 7
   UserName: Bert
   CarScreenName: BMW M4 GT3
   CarClassColor: "0xffda59"
   CarNumber: "7"
   ClubName: "   "
 - UserName: Carla
   CarPath: mx5 mx52016
)";

TEST(IRacingStandings, DriversPositionsAndGaps) {
  SnapshotSource source;
  auto& page = source.page();
  page.set("PlayerCarIdx", 5);
  // Anna (5) leads, Bert (7) second one lap down, Carla (index 3 by ordinal) third.
  for (auto [car, pos, est, laps, best, last] :
       {std::tuple{5, 1, 30.0, 5, 88.0, 89.5}, std::tuple{7, 2, 50.0, 4, 0.0, -1.0},
        std::tuple{3, 3, 40.0, 4, 0.0, 0.0}}) {
    // The per-car variables are arrays indexed by car index, not by place in the driver list.
    page.set("CarIdxPosition", pos, car);
    page.set("CarIdxEstTime", est, car);
    page.set("CarIdxLapCompleted", laps, car);
    page.set("CarIdxBestLapTime", best, car);
    page.set("CarIdxLastLapTime", last, car);
    page.set("CarIdxTrackSurface", 3, car);
    page.set("CarIdxTireCompound", car == 7 ? -1 : 1, car);
  }
  page.set("CarIdxOnPitRoad", 1, 7);
  // The second argument is the time stamp, handed in by the caller and copied to updated_at, which
  // keeps the result repeatable.
  auto standings = standings_from(*source.read(kField), 1234);

  ASSERT_EQ(standings.drivers.size(), 3u);  // the safety car is skipped
  const DriverInfo& anna = standings.drivers[0];
  EXPECT_EQ(anna.id, "5");
  EXPECT_EQ(anna.name, "Anna");
  EXPECT_TRUE(anna.is_player);
  EXPECT_EQ(anna.team, "Team A");
  EXPECT_EQ(anna.car.name, "Porsche 911 GT3 R");
  EXPECT_EQ(anna.car.class_name, "GT3");
  EXPECT_EQ(anna.car.class_color, "#ffda59");
  EXPECT_EQ(anna.car.number, "42");
  EXPECT_FALSE(anna.car.is_pace_car);
  ASSERT_TRUE(anna.license.has_value());
  EXPECT_EQ(anna.license->level, "A 3.41");
  EXPECT_EQ(anna.license->color, "#0153db");
  EXPECT_EQ(anna.license->skill_rating, 2500);
  // Blanks around a club name are kept, yet Bert's name of blanks alone counts as no club.
  EXPECT_EQ(anna.club_name, "  Benelux  ");
  const DriverInfo& bert = standings.drivers[1];
  EXPECT_FALSE(bert.is_spectator);
  EXPECT_EQ(bert.club_name, std::nullopt);
  // The quoted colour gives the same result as Anna's unquoted one.
  EXPECT_EQ(bert.car.class_color, "#ffda59");
  // With no class name in the text, the car's own name takes its place.
  EXPECT_EQ(bert.car.class_name, "BMW M4 GT3");
  EXPECT_EQ(bert.team, std::nullopt);
  const DriverInfo& carla = standings.drivers[2];
  EXPECT_EQ(carla.car_idx, 3);
  // Carla has no CarScreenName, so CarPath names the car.
  EXPECT_EQ(carla.car.name, "mx5 mx52016");
  EXPECT_EQ(carla.car.class_color, "#FFFFFF");
  // The licence record exists even though her row has no licence keys; its level is empty text.
  EXPECT_EQ(carla.license->level, "");

  ASSERT_EQ(standings.standings.size(), 3u);
  const auto& e = standings.standings;
  EXPECT_EQ(e[0].car_idx, 5);
  EXPECT_EQ(e[1].car_idx, 7);
  EXPECT_EQ(e[2].car_idx, 3);
  // r = 88 (the only best lap): Bert is (50 - 30) + (5 - 4) × 88 behind.
  EXPECT_EQ(e[0].gap_to_leader, 0.0);
  EXPECT_EQ(e[0].gap_ahead, std::nullopt);
  EXPECT_EQ(e[0].gap_behind, 108.0);
  EXPECT_EQ(e[1].gap_to_leader, 108.0);
  EXPECT_EQ(e[1].gap_ahead, 108.0);
  // Carla is (40 - 30) + (5 - 4) × 88 = 98 behind the leader, and 98 - 108 = -10. Places come from
  // the page and not from the gaps, so a negative gap is possible and is not cut to 0.
  EXPECT_EQ(e[1].gap_behind, -10.0);
  EXPECT_EQ(e[2].gap_ahead, -10.0);
  EXPECT_EQ(e[2].gap_behind, std::nullopt);
  EXPECT_EQ(e[0].best_lap_time, 88.0);
  EXPECT_EQ(e[0].last_lap_time, 89.5);
  // A lap time of -1 is no time.
  EXPECT_EQ(e[1].last_lap_time, std::nullopt);
  EXPECT_TRUE(e[1].in_pits);
  EXPECT_TRUE(e[0].on_track);
  // A compound of -1 means none is known, while 1 is passed on.
  EXPECT_EQ(e[1].tire_compound, std::nullopt);
  EXPECT_EQ(e[0].tire_compound, 1);
  EXPECT_EQ(e[0].position_in_class, 0);
  EXPECT_EQ(standings.player_idx, 5);
  EXPECT_EQ(standings.updated_at, 1234u);
  EXPECT_EQ(standings.leader_idx, std::nullopt);
}

// Spectators watch the race from a car of no place (iRacing gives them position 0): they are
// drivers of the session, but no entry of its standings.
TEST(IRacingStandings, SpectatorsHoldNoPlace) {
  SnapshotSource source;
  auto& page = source.page();
  page.set("PlayerCarIdx", 2);
  // The list order differs from the places: car 1 is listed first but holds place 2. Without a
  // filter, the two cars at position 0 would sort ahead of the leader.
  for (auto [car, pos, est] : {std::tuple{1, 2, 40.0}, std::tuple{2, 1, 30.0}, std::tuple{3, 3, 45.0},
                               std::tuple{8, 0, 0.0}, std::tuple{9, 0, 0.0}}) {
    page.set("CarIdxPosition", pos, car);
    page.set("CarIdxEstTime", est, car);
  }
  auto standings = standings_from(*source.read(R"(
DriverInfo:
 DriverCarIdx: 2
 Drivers:
 - CarIdx: 1
   UserName: A
 - CarIdx: 8
   UserName: Watcher
   IsSpectator: 1
 - CarIdx: 2
   UserName: B
 - CarIdx: 9
   UserName: Steward
   IsSpectator: 1
 - CarIdx: 3
   UserName: C
)"),
                                  1);
  std::vector<std::pair<std::int32_t, std::int32_t>> places;
  for (const auto& e : standings.standings) places.emplace_back(e.car_idx, e.position);
  EXPECT_EQ(places, (std::vector<std::pair<std::int32_t, std::int32_t>>{{2, 1}, {1, 2}, {3, 3}}));
  EXPECT_EQ(standings.standings[0].gap_to_leader, 0.0);
  // 40 - 30 = 10. No laps are staged, so the lap part of the gap is 0; measured against a
  // spectator's time of 0 it would have been 40.
  EXPECT_EQ(standings.standings[1].gap_to_leader, 10.0);
  ASSERT_EQ(standings.drivers.size(), 5u);
  EXPECT_TRUE(standings.drivers[1].is_spectator);
}

// After the flag the session's results give each finished car its place; before it, and for a
// car out of the race, there is none.
TEST(IRacingStandings, FinishingPlacesComeFromTheResultsOnceTheFlagIsOut) {
  // The results reverse part of the live order: car 3 wins, car 1 is second, and car 2 has a
  // non-zero ReasonOutId, so it did not finish. The first session has no results, which makes the
  // lookup by SessionNum matter.
  constexpr const char* kRace = R"(
SessionInfo:
 Sessions:
 - SessionNum: 0
   SessionName: QUALIFY
 - SessionNum: 1
   SessionName: RACE
   ResultsPositions:
   - Position: 1
     CarIdx: 3
     ReasonOutId: 0
   - Position: 2
     CarIdx: 1
     ReasonOutId: 0
   - Position: 3
     CarIdx: 2
     ReasonOutId: 1
DriverInfo:
 DriverCarIdx: 1
 Drivers:
 - CarIdx: 1
   UserName: A
 - CarIdx: 2
   UserName: B
 - CarIdx: 3
   UserName: C
)";
  SnapshotSource source;
  auto& page = source.page();
  page.set("PlayerCarIdx", 1);
  page.set("SessionNum", 1);
  for (auto [car, pos] : {std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 3}}) page.set("CarIdxPosition", pos, car);
  // Publishes one session state and returns car, place and finished mark in the order of the
  // standings.
  auto finishes = [&](std::int32_t state) {
    page.set("SessionState", state);
    std::vector<std::tuple<std::int32_t, std::int32_t, bool>> out;
    for (const auto& e : standings_from(*source.read(kRace), 1).standings)
      out.emplace_back(e.car_idx, e.position, e.has_finished);
    return out;
  };
  using Places = std::vector<std::tuple<std::int32_t, std::int32_t, bool>>;
  EXPECT_EQ(finishes(4), (Places{{1, 1, false}, {2, 2, false}, {3, 3, false}}));  // racing
  // Car 2 gets no place from the results and keeps its live position 2. That ties with car 1,
  // which comes first in the driver list and so stays ahead.
  EXPECT_EQ(finishes(5), (Places{{3, 1, true}, {1, 2, true}, {2, 2, false}}));    // checkered
  EXPECT_EQ(finishes(6), (Places{{3, 1, true}, {1, 2, true}, {2, 2, false}}));    // cool-down
}

// With no per-car arrays on the page, place and gaps must come from the driver list or stay empty.
TEST(IRacingStandings, FallbacksWithoutPerCarLists) {
  SnapshotSource source({{"PlayerCarIdx", VarType::Int, 1, ""}});
  source.page().set("PlayerCarIdx", 0);
  auto kept = standings_from(*source.read("DriverInfo:\n Drivers:\n - CarIdx: 0\n   UserName: Me\n"), 1);
  ASSERT_EQ(kept.drivers.size(), 1u);  // car 0 is the player's own car here
  EXPECT_TRUE(kept.drivers[0].is_player);
  EXPECT_EQ(kept.standings[0].position, 1);
  EXPECT_EQ(kept.standings[0].gap_to_leader, std::nullopt);  // a single car: no gap pass
  EXPECT_EQ(kept.player_idx, 0);

  // The pace car at k = 0 is skipped; the next car's position is its ordinal + 1; equal
  // positions keep their list order.
  auto ordered = standings_from(*source.read(R"(
DriverInfo:
 Drivers:
 - CarIdx: 0
   UserName: P
   CarScreenName: Pace car
 - CarIdx: 2
   UserName: A
 - CarIdx: 1
   UserName: B
)"),
                                1);
  // PlayerCarIdx is still 0, yet car 0 is dropped here where it was kept above: the screen name
  // marks it as a pace car, and that outweighs being the player's index.
  ASSERT_EQ(ordered.standings.size(), 2u);
  EXPECT_EQ(ordered.standings[0].position, 2);
  EXPECT_EQ(ordered.standings[0].car_idx, 2);
  EXPECT_EQ(ordered.standings[1].position, 3);
  EXPECT_EQ(ordered.standings[1].gap_to_leader, std::nullopt);  // no estTime

  // A DriverInfo key with no value yields empty lists, not a failure, and the player index still
  // comes from the page.
  auto none = standings_from(*source.read("DriverInfo:\n"), 1);
  EXPECT_TRUE(none.drivers.empty());
  EXPECT_EQ(none.player_idx, 0);
}

// When the page does not say who the player is, car 0 cannot be claimed as the player's own and is
// skipped.
TEST(IRacingStandings, PlayerIndexAbsentSkipsCarZero) {
  SnapshotSource source({{"Speed", VarType::Float, 1, ""}});
  auto s = standings_from(*source.read("DriverInfo:\n Drivers:\n - CarIdx: 0\n   UserName: X\n - UserName: Y\n"), 1);
  ASSERT_EQ(s.drivers.size(), 1u);
  EXPECT_EQ(s.drivers[0].car_idx, 1);  // ordinal as car index
}

// The lap difference of these two counts needs 33 bits, so it must be taken in double before
// scaling.
TEST(IRacingStandings, ExtremeCountsDoNotOverflow) {
  SnapshotSource source;
  source.page().set("CarIdxLapCompleted", INT32_MIN, 1);
  source.page().set("CarIdxLapCompleted", INT32_MAX, 2);
  source.page().set("CarIdxEstTime", 1.0, 1);
  source.page().set("CarIdxEstTime", 1.0, 2);
  source.page().set("CarIdxPosition", 1, 1);
  source.page().set("CarIdxPosition", 2, 2);
  source.page().set("PlayerCarIdx", 1);
  auto s = standings_from(*source.read("DriverInfo:\n Drivers:\n - CarIdx: 1\n - CarIdx: 2\n"), 1);
  ASSERT_EQ(s.standings.size(), 2u);
  // With no best lap from any car, a lap counts as 90 s. The equal estimated times cancel, leaving
  // -4294967295 × 90.
  EXPECT_EQ(s.standings[1].gap_to_leader, (static_cast<double>(INT32_MIN) - INT32_MAX) * 90.0);
}

// Covers the group list with its fallback, the name of the current camera and the lookup of a
// car's number.
TEST(IRacingCamera, GroupsCurrentCameraAndCarNumbers) {
  SnapshotSource source;
  // Without a snapshot there is still a usable list: eleven built-in groups whose cameras are
  // named "Cam" plus the group name.
  auto defaults = camera_groups_from(nullptr);
  ASSERT_EQ(defaults.size(), 11u);
  EXPECT_EQ(defaults[0].id, 1);
  EXPECT_EQ(defaults[0].name, "Nose");
  EXPECT_EQ(defaults[10].cameras[0].name, "CamBlimp");

  auto snapshot = source.read(R"(
CameraInfo:
 Groups:
 - GroupNum: 12
   GroupName: Cockpit
   Cameras:
   - CameraNum: 1
     CameraName: CamCockpit
   - CameraNum: 2
 - GroupName: Chopper
DriverInfo:
 Drivers:
 - CarIdx: 5
   CarNumber: "042"
 - CarIdx: 6
   CarNumber: "4a"
 - CarIdx: 7
   CarNumber: "70000"
)");
  auto groups = camera_groups_from(snapshot.get());
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].id, 12);
  ASSERT_EQ(groups[0].cameras.size(), 2u);
  EXPECT_EQ(groups[0].cameras[1].name, "Unknown");
  // A group without a number gets id 0. Having no camera list either, it is given one camera,
  // numbered 1 and named after the group.
  EXPECT_EQ(groups[1].id, 0);
  ASSERT_EQ(groups[1].cameras.size(), 1u);
  EXPECT_EQ(groups[1].cameras[0].id, 1);
  EXPECT_EQ(groups[1].cameras[0].name, "CamChopper");
  // An empty group list counts as none and brings the built-in groups back. The temporary snapshot
  // lives until the end of this statement, so the raw pointer stays valid during the call.
  EXPECT_EQ(camera_groups_from(source.read("CameraInfo:\n Groups:\n").get()).size(), 11u);

  IRacingSimState state;
  state.snapshot = snapshot;
  state.camera_group = 12;
  auto current = current_camera_from(state);
  EXPECT_EQ(current.group_name, "Cockpit");
  // The current camera is labelled by number; the text's own name for it, CamCockpit, is not used.
  EXPECT_EQ(current.camera_name, "Cam1");
  state.camera_group = 3;
  EXPECT_EQ(current_camera_from(state).group_name, "Unknown");

  // Leading zeros are dropped. The whole text must be a number, so "4a" gives none, and 70000 is
  // refused because it exceeds sixteen bits. An unlisted car and a missing snapshot give none as
  // well.
  EXPECT_EQ(car_number_of(snapshot.get(), 5), 42);
  EXPECT_EQ(car_number_of(snapshot.get(), 6), std::nullopt);
  EXPECT_EQ(car_number_of(snapshot.get(), 7), std::nullopt);
  EXPECT_EQ(car_number_of(snapshot.get(), 8), std::nullopt);
  EXPECT_EQ(car_number_of(nullptr, 5), std::nullopt);
}

TEST(IRacingReplay, SpeedBroadcasts) {
  // From 1 up the speed is cut to a whole number and capped at 16. Between 0 and 1 the last field
  // turns to 1 and the middle one holds the divisor: 0.25 gives 4, and 0.01 would give 100 but
  // stops at 16. Negative speeds keep their sign, and -0.5 becomes -1 so that it does not stop the
  // replay.
  struct Case {
    float speed;
    Broadcast broadcast;
  } cases[] = {{0.0f, {3, 0, 0}},   {1.0f, {3, 1, 0}},   {2.0f, {3, 2, 0}},    {1.5f, {3, 1, 0}},
               {1.9f, {3, 1, 0}},   {40.0f, {3, 16, 0}}, {100.0f, {3, 16, 0}}, {-3.0f, {3, -3, 0}},
               {-0.5f, {3, -1, 0}}, {0.5f, {3, 2, 1}},   {0.25f, {3, 4, 1}},   {0.01f, {3, 16, 1}}};
  for (const auto& c : cases) EXPECT_EQ(replay_speed_broadcast(c.speed), c.broadcast) << c.speed;
  // The command sits in the low 16 bits and the speed in the high 16, where -3 is 0xFFFD in two's
  // complement.
  EXPECT_EQ((Broadcast{3, -3, 0}.wparam()), 0xFFFD0003u);
  EXPECT_EQ(camera_lparam(12), 12);
  // Only the low 16 bits survive.
  EXPECT_EQ(camera_lparam(0x12345), 0x2345);
}

}  // namespace
}  // namespace sim_bridge::iracing
