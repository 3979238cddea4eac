// The records' JSON texts against fixtures written from the record tables.
#include "sim_bridge/json.hpp"

#include "shell/json.hpp"

#include "built_path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

using namespace sim_bridge;
using shell::json;

// JSON has no way to write NaN or infinity, so these constants go into float fields to pin down
// what is sent in their place. The quality check in the CapabilitiesAndStatus test shows a NaN
// reading back as null.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The file is read and parsed on the first call only, and every later call returns a reference to
// the same tree, which lives until the program ends. If the lambda throws, the static stays
// uninitialised, so the next test that asks for a fixture tries again and fails with the same
// message.
const json& fixtures() {
  static const json all = [] {
    std::ifstream in(vantorel::testing::built_path(SIM_BRIDGE_FIXTURES "/records.json"));
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = shell::parse_json(text.str());
    if (!parsed) throw std::runtime_error("records.json: " + parsed.error());
    return *parsed;
  }();
  return all;
}

// The fixture's compact text: key order and number forms as the page receives them.
std::string expected(const std::string& name) { return shell::to_text(fixtures().at(name)); }

// Shared by the plain and the extended telemetry tests, and matched value for value by the
// telemetry_filled fixture, so a change here needs the same change there. Several values are
// chosen for their range: the timestamp and the replay frame 3000000000 both exceed a signed
// 32-bit integer, and the gear is negative.
SimTelemetry filled_telemetry() {
  SimTelemetry t;
  t.timestamp_ms = 1734000000123ull;
  t.session_time = 1234.5;
  t.speed_mps = kNaN;
  t.speed_kph = 123.4f;
  t.speed_mph = 76.7f;
  t.rpm = 7250.0f;
  t.rpm_max = 8500.0f;
  t.gear = -1;
  t.throttle = 0.1f;
  t.clutch = 1.0f;
  t.steering = -0.25f;
  t.fuel_liters = 42.5f;
  t.fuel_capacity = 100.0f;
  t.fuel_per_lap = 2.5f;
  t.lap = 5;
  t.lap_time = 61.25;
  t.best_lap_time = 92.345;
  t.lap_delta_best = -0.3f;
  t.track_pct = 0.5f;
  t.lap_dist = 2500.0f;
  t.track_length = 5000.0f;
  t.world_x = 1.5f;
  t.world_y = -2.25f;
  t.world_z = 0.125f;
  t.lat_g = 1.2f;
  t.lon_g = -0.8f;
  t.replay_frame = 3000000000ll;
  t.on_pit_road = true;
  t.drs_active = true;
  t.p2p_active = false;
  t.car_left_right = 2;
  t.yaw_north = -1.5f;
  // The second car has a negative index and a NaN distance, so the non-finite case is also covered
  // inside a list element.
  t.nearby_cars = {{3, -25.0f}, {-1, kNaN}};
  t.abs_active = true;
  t.yellow_flag = true;
  t.lap_invalid = true;
  t.path_lateral = 0.75f;
  t.track_edge = 6.0f;
  t.incidents = 4;
  t.incident_limit = 17;
  return t;
}

TEST(RecordsJson, Telemetry) {
  EXPECT_EQ(shell::to_text(to_json(SimTelemetry{})), expected("telemetry_default"));
  EXPECT_EQ(shell::to_text(to_json(filled_telemetry())), expected("telemetry_filled"));
}

// The gear is stored in a std::int8_t, which is normally a character type. Written as a character
// it would not be a number at all, and written as unsigned, -1 would become 255. The loop takes
// both ends of the range, -128 and 127, as well as the values around zero.
TEST(RecordsJson, GearKeepsItsSignAcrossTheWholeRange) {
  for (int gear : {-128, -1, 0, 3, 127}) {
    SimTelemetry t;
    t.gear = static_cast<std::int8_t>(gear);
    EXPECT_EQ(shell::as_tree(to_json(t))["gear"].dump(), std::to_string(gear));
  }
}

TEST(RecordsJson, ExtendedTelemetryCarriesTheTelemetryKeysAtTopLevel) {
  ExtendedTelemetry e;
  e.telemetry = filled_telemetry();
  e.tires.front_left = {85.5f, 90.0f, 85.0f, 80.0f, 27.5f, 0.95f, "Soft"};
  // Only this one field of the rear right tire is set. It puts a negative infinity two levels
  // deep, while the brake temperatures below carry a positive one.
  e.tires.rear_right.temp_avg = -kInf;
  e.brake_temps = {300.5f, kInf, 0.0f, 0.0f};
  e.suspension_travel = {10.0f, 11.0f, 12.0f, 13.0f};
  e.ride_height_front = 45.0f;
  e.ride_height_rear = 60.0f;
  e.water_temp = 90.0f;
  e.oil_temp = 105.0f;
  e.oil_pressure = 4.5f;
  e.g_forces = {0.1f, -1.0f, 9.81f};
  e.damage = {0.0f, 0.0f, 0.5f, 0.0f, 1.0f};
  e.brake_bias = 56.5f;
  e.abs_level = 3;
  e.energy_mode = 1;
  e.setup_name = "race.svm";

  // The expected object is the plain telemetry fixture with the tail's keys added to the same
  // level, so a nested telemetry object would fail. Should a key stand in both fixtures, the
  // tail's value wins. Texts are compared rather than trees, which makes number forms count as
  // well.
  json want = fixtures().at("telemetry_filled");
  for (const auto& [key, value] : fixtures().at("extended_filled_tail").items()) want[key] = value;
  EXPECT_EQ(shell::to_text(to_json(e)), shell::to_text(want));
}

TEST(RecordsJson, Session) {
  EXPECT_EQ(shell::to_text(to_json(SessionInfo{})), expected("session_default"));

  SessionInfo s;
  s.session_id = "123456";
  s.session_type = SimSessionType::Warmup;
  s.session_state = SimSessionState::Warmup;
  // The values are matched to members by position, here and in the weather below. Reordering
  // members of the same type would still compile but put values under the wrong keys, which the
  // fixture then shows. The seventh value is left empty to cover an absent optional.
  s.track = {"spa", "Spa-Francorchamps", "gp", "Spa (GP)", 7004.0f, 19, std::nullopt, "Belgium", 401.5f, 50.437, 5.971};
  s.weather = {18.5f, 24.0f, kNaN, 270.0f, 55.0f, 1013.25f, 1.2f, 0.0f, 0.25f, 0.5f, "Light rain", true};
  s.time_remaining = 1800.0;
  s.laps_total = 20;
  s.game_version = "1.2.3";
  s.laps_completed = 3;
  s.flag = SessionFlag::Checkered;
  s.car_count = 24;
  s.is_active = true;
  s.incident_limit = 17;
  s.captured_at = "2026-12-15T19:00:00.000Z";
  EXPECT_EQ(shell::to_text(to_json(s)), expected("session_filled"));
}

// Each enum is walked by number from 0 to a bound written by hand: 8, 6 and 15, giving 9, 7 and 16
// texts. An enumerator inserted in the middle shifts the later texts and fails the comparison. One
// added at the end needs its bound raised and its text listed here.
TEST(RecordsJson, EnumTextsInDeclarationOrder) {
  std::vector<std::string> types, states, flags;
  for (int i = 0; i <= 8; ++i) types.emplace_back(json_name(static_cast<SimSessionType>(i)));
  for (int i = 0; i <= 6; ++i) states.emplace_back(json_name(static_cast<SimSessionState>(i)));
  for (int i = 0; i <= 15; ++i) flags.emplace_back(json_name(static_cast<SessionFlag>(i)));
  EXPECT_EQ(types, (std::vector<std::string>{"unknown", "practice", "qualify", "race", "timeTrial", "hotLap",
                                             "lonePractice", "offlineTesting", "warmup"}));
  EXPECT_EQ(states, (std::vector<std::string>{"invalid", "getInCar", "warmup", "paradeLaps", "racing", "checkered",
                                              "cooldown"}));
  EXPECT_EQ(flags, (std::vector<std::string>{"none", "green", "yellow", "yellowWaving", "fullCourseYellow", "red",
                                             "white", "checkered", "blue", "black", "blackWhite", "orange",
                                             "startHidden", "startReady", "startSet", "startGo"}));
}

TEST(RecordsJson, Drivers) {
  DriverInfo ai;
  ai.id = "7";
  // The name holds quotes, a backslash and a line feed, all of which must be escaped inside a JSON
  // string.
  ai.name = "Ann \"Quick\" Lee\\\n";
  ai.car_idx = -1;
  ai.car.name = "Car";
  ai.is_ai = true;
  auto ai_text = shell::to_text(to_json(ai));
  EXPECT_EQ(ai_text, expected("driver_without_license"));
  // With no license set, the word must not occur anywhere in the text, not even as a key with a
  // null value. This holds independently of what the fixture says.
  EXPECT_EQ(ai_text.find("incidents"), std::string::npos);

  DriverInfo full;
  full.id = "12";
  full.name = "Bob";
  full.car_idx = 12;
  full.team = "Team B";
  full.car = {"mx5", "Mazda MX-5", "MX5", "#ffda59", "42", "#000000", "#ff0000", true};
  full.license = DriverLicense{"A 4.99", "#0153db", 4.99f, std::nullopt, std::nullopt, std::nullopt};
  full.is_player = true;
  full.club_name = "Benelux";
  full.meta = driver_meta::IRacing{};
  EXPECT_EQ(shell::to_text(to_json(full)), expected("driver_full"));

  EXPECT_EQ(shell::to_text(to_json(DriverMeta{driver_meta::RFactor2{}})), expected("meta_rfactor2_empty"));
  EXPECT_EQ(shell::to_text(to_json(DriverMeta{driver_meta::LeMansUltimate{"Hypercar #5", "car5.veh"}})),
            expected("meta_lmu"));
  EXPECT_EQ(shell::to_text(to_json(DriverMeta{driver_meta::AssettoCorsa{}})), expected("meta_assetto_corsa"));
}

TEST(RecordsJson, ControlCharactersUseShortOrLowerCaseHexEscapes) {
  DriverInfo d;
  d.name = std::string("a\b\t\x01\x1f/\xc3\xa9", 8);
  EXPECT_EQ(shell::as_tree(to_json(d))["name"].dump(), "\"a\\b\\t\\u0001\\u001f/\xc3\xa9\"");
}

TEST(RecordsJson, Standings) {
  Standings empty;
  empty.updated_at = 1734000000000ull;
  EXPECT_EQ(shell::to_text(to_json(empty)), expected("standings_empty"));

  // Filled by position, so the order must follow the member declarations. Both this entry alone
  // and the same entry inside a Standings list are held against one fixture.
  StandingEntry e{"3",  3,    1,     std::nullopt, 10, 9,    90.5,     89.75, 0.0,   std::nullopt, 1.5,
                  45.0, 0.5f, 55.5f, false,        1,  true, 12345.5f, false, false, false,        std::nullopt};
  EXPECT_EQ(shell::to_text(to_json(e)), expected("standing_entry"));

  Standings one;
  one.standings = {e};
  one.drivers = {DriverInfo{}};
  one.leader_idx = 3;
  one.player_idx = 3;
  auto j = shell::as_tree(to_json(one));
  EXPECT_EQ(j["drivers"].size(), 1u);
  EXPECT_EQ(shell::to_text(j["standings"][0]), expected("standing_entry"));
  EXPECT_EQ(j["leaderIdx"], 3);
}

TEST(RecordsJson, Extras) {
  extras::IRacing ir;
  ir.irating = 2500;
  ir.safety_rating = 3.5f;
  ir.license = "B";
  // Too large for 32 bits, so a narrowing anywhere on the way to the text would change the number.
  ir.subsession_id = 5000000000ll;
  ir.is_official = true;
  ir.fast_repairs_remaining = 1;
  ir.tire_change_requested = {true, false, false, true};
  ir.fuel_requested = 20.0f;
  // All 32 bits are set, so the value must come out as 4294967295; passed through a signed 32-bit
  // integer it would turn into -1.
  ir.pit_service_flags = 0xffffffffu;
  ir.camera_group = 4;
  ir.camera = 1;
  EXPECT_EQ(shell::to_text(to_json(SimExtras{ir})), expected("extras_iracing"));

  extras::AssettoCorsa ac;
  ac.sector_count = 3;
  ac.is_valid_lap = 1;
  EXPECT_EQ(shell::to_text(to_json(SimExtras{ac})), expected("extras_assetto_corsa"));

  extras::Acc acc;
  acc.is_valid_lap = true;
  EXPECT_EQ(shell::to_text(to_json(SimExtras{acc})), expected("extras_acc"));

  extras::RFactor2 rf;
  rf.current_sector = 2;
  rf.sector1_time = 30.5;
  rf.sector1_best = 30.25;
  rf.sector2_time = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(shell::to_text(to_json(SimExtras{rf})), expected("extras_rfactor2"));

  EXPECT_EQ(shell::to_text(to_json(SimExtras{extras::Generic{}})), expected("extras_generic_empty"));
  // The pairs are given with b before a, so the fixture also settles the order in which they are
  // written.
  EXPECT_EQ(shell::to_text(to_json(SimExtras{extras::Generic{{{"b", "two"}, {"a", "1"}}}})),
            expected("extras_generic"));
}

TEST(RecordsJson, CapabilitiesAndStatus) {
  AdapterCapabilities caps;
  caps.simulator = SimulatorKind::Acc;
  EXPECT_EQ(shell::to_text(to_json(caps)), expected("capabilities_default"));

  ConnectionStatus plain;
  plain.simulator = SimulatorKind::IRacing;
  plain.adapter = "iRacing";
  EXPECT_EQ(shell::to_text(to_json(plain)), expected("status_plain"));

  ConnectionStatus warned{SimulatorKind::RFactor2, true, true, 1.0f, 1734000000000ull, "e", {"w"}, "rFactor 2"};
  EXPECT_EQ(shell::to_text(to_json(warned)), expected("status_with_warning"));

  // Reuses the status already compared above with one field changed, so this has to come after the
  // status_plain check.
  plain.quality = kNaN;
  EXPECT_TRUE(shell::as_tree(to_json(plain))["quality"].is_null());
}

TEST(RecordsJson, ReplayAndCamera) {
  EXPECT_EQ(shell::to_text(to_json(ReplayPosition{1200, 5000, 600.5, 0.5f, true})), expected("replay_position"));
  // The second group has no cameras, which covers the empty list beside a filled one.
  std::vector<CameraGroup> groups{{1, "Nose", {{1, "CamNose"}}}, {2, "Empty", {}}};
  EXPECT_EQ(shell::to_text(to_json(groups)), expected("camera_groups"));
  EXPECT_EQ(shell::to_text(to_json(CurrentCamera{1, 1, 0, "Unknown", "Cam1"})), expected("current_camera"));
}

// An error has two forms. The JSON keeps the bare message and names the kind under type, while
// text() puts a readable prefix before the message: not_connected("m") has the type notConnected
// and the text "Not connected: m". The kind other has no prefix, and an empty message still leaves
// "Timeout: " with its trailing space.
TEST(RecordsJson, BridgeErrorPutsMessageBeforeTypeWithoutThePrefix) {
  EXPECT_EQ(shell::to_text(to_json(BridgeError::not_connected("No adapters registered"))),
            R"({"message":"No adapters registered","type":"notConnected"})");
  struct Case {
    BridgeError error;
    std::string code, text;
  };
  const std::vector<Case> cases{
      {BridgeError::not_connected("m"), "notConnected", "Not connected: m"},
      {{BridgeErrorKind::UnsupportedPlatform, "m"}, "unsupportedPlatform", "Unsupported platform: m"},
      {BridgeError::feature_unavailable("m"), "featureUnavailable", "Feature unavailable: m"},
      {BridgeError::parse_error("m"), "parseError", "Parse error: m"},
      {BridgeError::timeout(""), "timeout", "Timeout: "},
      {{BridgeErrorKind::AdapterUnavailable, "m"}, "adapterUnavailable", "Adapter unavailable: m"},
      {{BridgeErrorKind::SimulatorError, "m"}, "simulatorError", "Simulator error: m"},
      {BridgeError::internal("m"), "internal", "Internal error: m"},
      {BridgeError::other("x"), "other", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.error)["type"], c.code);
    EXPECT_EQ(c.error.text(), c.text);
    // Formatting through fmt must agree with text(), so log lines and direct calls read the same.
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

}  // namespace
