/*
 * Turns one snapshot of the game's pages, plus whatever names and set-up the content files gave,
 * into the bridge's records, changing units, axes and index bases on the way. The builders share
 * no state: each reads the pages it needs through the snapshot's pointers, which must be set, and
 * returns a new record by value. Extended telemetry embeds the result of the plain telemetry
 * builder, and the standings embed the player's driver record, so a change to either inner builder
 * shows in both places. Values that mean "nothing yet" on a page become empty optionals, and
 * missing names fall back to folder ids.
 */
#include "adapters/assetto_corsa/records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace sim_bridge::assetto_corsa {
namespace {

namespace dac = dashvane::assetto_corsa;
using dac::AcFlag;
using dac::AcSessionType;
using dac::AcStatus;

// Times the page counts in integer milliseconds.
std::optional<double> positive_seconds(std::int32_t ms) {
  // Zero and negative counts both mean that no time exists yet.
  if (ms <= 0) return std::nullopt;
  // Dividing by 1000.0 keeps the milliseconds: 138456 becomes 138.456, where an integer division
  // would give 138.
  return ms / 1000.0;
}

// Zero and negative values give none. For a floating-point T a NaN gives none too, because it
// compares false.
template <class T>
std::optional<T> when_positive(T value) {
  if (value > 0) return value;
  return std::nullopt;
}

// Keeps "no text" apart from a text in the record, so a description without a country leaves the
// field unset and not blank.
std::optional<std::string> unless_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The page counts reverse 0, neutral 1, first 2; the record -1, 0, 1. Kept inside the record's
// range whatever the page holds.
std::int8_t record_gear(std::int32_t page_gear) {
  // Widened before the subtraction, because the smallest 32-bit value minus 1 would overflow. A
  // page gear of 3 gives 2, 0 gives -1, and 500 is held at 127.
  const auto gear = static_cast<std::int64_t>(page_gear) - 1;
  return static_cast<std::int8_t>(
      std::clamp<std::int64_t>(gear, std::numeric_limits<std::int8_t>::min(), std::numeric_limits<std::int8_t>::max()));
}

// The graphics packet counter runs at the game's frame pace, about 16 ms a packet. Computed in
// 64 bits, so no counter value can overflow it; a counter below zero means no time yet.
std::uint64_t packet_timestamp_ms(std::int32_t packet_id) {
  // The clamp has to come before the cast: -1 cast first would turn into a huge unsigned number.
  // Packet 100 gives 1600 ms.
  return static_cast<std::uint64_t>(std::max<std::int32_t>(packet_id, 0)) * 16u;
}

// A position in the record's axes. z stays empty when neither source gives a position, while x and
// y are then 0.
struct WorldPosition {
  float x = 0, y = 0;
  std::optional<float> z;
};

// The car's position: the mean of the four tyre contact points, or else the car's coordinates
// on the graphics page. The game's y is up, so the record's y is the game's z.
WorldPosition world_position(const dac::AcPhysicsPage& p, const dac::AcGraphicsPage& g) {
  // Summed per axis over the wheels; the factor 0.25 below makes the sum a mean of four and has to
  // change with the number of points.
  float sum[3] = {0, 0, 0};
  for (const auto& point : p.tyreContactPoint)
    for (int axis = 0; axis < 3; ++axis) sum[axis] += point[axis];
  const float mean_x = sum[0] * 0.25f, mean_y = sum[1] * 0.25f, mean_z = sum[2] * 0.25f;
  // Only the two ground axes decide whether contact points are present; the height alone does not
  // count. With all points at zero and car coordinates of (-120.5, 14.25, 310.75), the result is x
  // -120.5, y 310.75, z 14.25.
  if (mean_x != 0.0f || mean_z != 0.0f) return {mean_x, mean_z, mean_y};  // NaN counts as non-zero
  const auto car = g.carCoordinates();
  // Without coordinates for the car the result is the origin with no height.
  if (!car) return {};
  return {(*car)[0], (*car)[2], (*car)[1]};
}

// Several game sessions share one record type, so the mapping cannot be reversed. There is no
// default label: unknown, and a value outside the listed ones, reach the final return, and a
// compiler can still warn about an enumerator added later.
SimSessionType session_type(AcSessionType type) {
  switch (type) {
    case AcSessionType::practice:
    case AcSessionType::hotstint: return SimSessionType::Practice;
    case AcSessionType::qualify:
    case AcSessionType::hotlap_superpole: return SimSessionType::Qualify;
    case AcSessionType::race: return SimSessionType::Race;
    case AcSessionType::hotlap:
    case AcSessionType::time_attack:
    case AcSessionType::drift:
    case AcSessionType::drag: return SimSessionType::OfflineTesting;
    case AcSessionType::unknown: break;
  }
  return SimSessionType::Unknown;
}

// No flag counts as green, and a penalty is shown as the black flag. A value outside the listed
// ones also ends as green.
SessionFlag session_flag(AcFlag flag) {
  switch (flag) {
    case AcFlag::none:
    case AcFlag::green: return SessionFlag::Green;
    case AcFlag::blue: return SessionFlag::Blue;
    case AcFlag::yellow: return SessionFlag::Yellow;
    case AcFlag::black:
    case AcFlag::penalty: return SessionFlag::Black;
    case AcFlag::white: return SessionFlag::White;
    case AcFlag::checkered: return SessionFlag::Checkered;
    case AcFlag::orange: return SessionFlag::Orange;
  }
  return SessionFlag::Green;
}

}  // namespace

SimTelemetry ac_build_telemetry(const AcPageSnapshot& snapshot) {
  // All three pages are dereferenced without a check, so the caller must pass a complete snapshot.
  const auto& s = *snapshot.static_page;
  const auto& p = *snapshot.physics;
  const auto& g = *snapshot.graphics;
  SimTelemetry t;
  t.timestamp_ms = packet_timestamp_ms(g.packetId);
  t.session_time = g.sessionTimeLeft;
  // The miles per hour below derive from this value, so it must be set first: 180 km/h gives 50
  // m/s, and 50 m/s gives about 111.8 mph.
  t.speed_mps = p.speedKmh / 3.6f;
  t.speed_kph = p.speedKmh;
  t.speed_mph = t.speed_mps * 2.23694f;
  t.rpm = static_cast<float>(p.rpms);
  t.rpm_max = static_cast<float>(s.maxRpm);
  t.gear = record_gear(p.gear);
  t.throttle = p.gas;
  t.brake = p.brake;
  t.clutch = 1.0f - p.clutch;  // the page counts the pedal released as 1
  t.steering = p.steerAngle;
  t.fuel_liters = p.fuel;
  t.fuel_capacity = s.maxFuel;
  t.lap = g.completedLaps;
  // A plain number and not an optional like the two lap times after it: before the first
  // millisecond it is 0.
  t.lap_time = g.iCurrentTime >= 1 ? g.iCurrentTime / 1000.0 : 0.0;
  t.best_lap_time = positive_seconds(g.iBestTime);
  t.last_lap_time = positive_seconds(g.iLastTime);
  t.track_pct = g.normalizedCarPosition;
  // The position is a fraction of the lap, so 0.25 on a spline of length 5800 gives 1450.
  t.lap_dist = s.trackSPlineLength * g.normalizedCarPosition;
  t.track_length = s.trackSPlineLength;
  const auto position = world_position(p, g);
  t.world_x = position.x;
  t.world_y = position.y;
  t.world_z = position.z;
  t.lat_g = p.accG[0];
  t.lon_g = p.accG[2];
  t.on_pit_road = g.isInPitLane != 0;
  // Either flag is enough, so this holds whenever on_pit_road does.
  t.in_pits = g.isInPit != 0 || g.isInPitLane != 0;
  // Left at its default for a car without DRS, whatever the physics page says.
  if (s.hasDRS != 0) t.drs_active = p.drsEnabled != 0;
  if (p.P2PStatus != 0) t.p2p_active = true;
  t.yaw_north = p.heading;
  t.abs_active = p.absInAction != 0;
  t.tc_active = p.tcinAction != 0;
  t.yellow_flag = g.flag() == AcFlag::yellow;
  t.pit_limiter = p.pitLimiterOn != 0;
  return t;
}

ExtendedTelemetry ac_build_extended_telemetry(const AcPageSnapshot& snapshot, const std::optional<AcSetupFile>& setup) {
  const auto& p = *snapshot.physics;
  const auto& g = *snapshot.graphics;
  ExtendedTelemetry e;
  e.telemetry = ac_build_telemetry(snapshot);
  // The page indexes its wheels while the record names them. This order ties the two together, and
  // every per-wheel array read in the loop depends on it.
  TireData* tires[4] = {&e.tires.front_left, &e.tires.front_right, &e.tires.rear_left, &e.tires.rear_right};
  // The page gives one compound for the car, so all four tires receive the same text.
  const auto compound = g.tyreCompound();
  for (std::size_t i = 0; i < 4; ++i) {
    auto& tire = *tires[i];
    tire.temp_avg = p.tyreCoreTemperature[i];
    tire.temp_inner = p.tyreTempI[i];
    tire.temp_middle = p.tyreTempM[i];
    tire.temp_outer = p.tyreTempO[i];
    tire.pressure = p.wheelsPressure[i];
    tire.wear = 1.0f - p.tyreWear[i];
    tire.compound = compound;
    e.suspension_travel[i] = p.suspensionTravel[i] * 1000.0f;  // m to mm
  }
  e.brake_temps = p.brakeTemp;
  e.ride_height_front = p.rideHeight[0] * 1000.0f;
  e.ride_height_rear = p.rideHeight[1] * 1000.0f;
  e.water_temp = p.waterTemp;
  // The page's middle axis is the vertical one, so it moves to the end: lateral, longitudinal,
  // vertical.
  e.g_forces = {p.accG[0], p.accG[2], p.accG[1]};
  e.damage = p.carDamage;
  // A fraction on the page, a percentage in the record: 0.6 becomes 60.
  e.brake_bias = p.brakeBias * 100.0f;
  if (setup) e.setup_name = setup->name;
  return e;
}

SessionInfo ac_build_session(const AcPageSnapshot& snapshot, const std::optional<AcTrackUi>& track) {
  const auto& s = *snapshot.static_page;
  const auto& p = *snapshot.physics;
  const auto& g = *snapshot.graphics;
  SessionInfo session;
  // Read once, so that the session state and is_active below are judged from the same value.
  const auto status = g.status();
  const auto id = s.track();
  const auto config = s.trackConfiguration();
  session.session_type = session_type(g.session());
  session.session_state =
      status == AcStatus::replay || status == AcStatus::live ? SimSessionState::Racing : SimSessionState::Invalid;
  session.track.id = id;
  // Must be set before the display name, which is built from it. "Monza" with layout "gp" gives
  // "Monza - gp (AC)"; without a description or layout the id alone gives "monza (AC)".
  session.track.name = track ? track->name : id;
  session.track.config = unless_empty(config);
  session.track.display_name = config.empty() ? fmt::format("{} (AC)", session.track.name)
                                              : fmt::format("{} - {} (AC)", session.track.name, config);
  session.track.length = s.trackSPlineLength;
  if (track) session.track.country = unless_empty(track->country);
  session.weather.ambient_temp = p.airTemp;
  session.weather.track_temp = p.roadTemp;
  session.weather.wind_speed = g.windSpeed;
  session.weather.wind_direction = g.windDirection;
  session.weather.air_density = p.airDensity;
  session.weather.track_wetness = g.surfaceGrip;
  if (g.sessionTimeLeft > 0) session.time_remaining = g.sessionTimeLeft;
  session.laps_total = when_positive(g.numberOfLaps);
  session.laps_completed = g.completedLaps;
  session.flag = session_flag(g.flag());
  // The graphics page holds the player's car alone; the static page counts the session's cars.
  session.car_count = std::max(s.numCars, 1);
  // A paused session still counts as active although its state above is Invalid; a replay is the
  // opposite case.
  session.is_active = status == AcStatus::live || status == AcStatus::pause;
  return session;
}

DriverInfo ac_player_driver(const AcPageSnapshot& snapshot, const std::optional<AcCarUi>& car, bool is_ai) {
  const auto& s = *snapshot.static_page;
  DriverInfo driver;
  // The index as text is the driver's id, and the standings entry repeats it to point back at this
  // driver.
  driver.id = std::to_string(kPlayerCarIdx);
  driver.name = ac_join_names(s.playerName(), s.playerSurname());
  driver.car_idx = kPlayerCarIdx;
  const auto model = s.carModel();
  driver.car.id = model;
  driver.car.name = car ? car->name : model;
  if (car) driver.car.class_name = unless_empty(car->car_class);
  driver.is_player = true;
  driver.is_ai = is_ai;
  return driver;
}

// Answers for any number, without checking it against the session's car count: 55 gives the id
// "55" and the name "Car 55".
DriverInfo ac_other_driver(std::int32_t car_idx) {
  DriverInfo driver;
  driver.id = std::to_string(car_idx);
  driver.name = "Car " + driver.id;
  driver.car_idx = car_idx;
  driver.is_ai = true;
  return driver;
}

Standings ac_build_standings(const AcPageSnapshot& snapshot, const std::optional<AcCarUi>& car, std::uint64_t now_ms) {
  const auto& p = *snapshot.physics;
  const auto& g = *snapshot.graphics;
  Standings standings;
  standings.drivers.push_back(ac_player_driver(snapshot, car, p.isAIControlled != 0));

  StandingEntry player;
  // Has to equal the id that ac_player_driver sets; both come from the same constant.
  player.driver_id = std::to_string(kPlayerCarIdx);
  player.car_idx = kPlayerCarIdx;
  player.position = g.position;
  player.lap = g.completedLaps;
  player.laps_completed = g.completedLaps;
  player.last_lap_time = positive_seconds(g.iLastTime);
  player.best_lap_time = positive_seconds(g.iBestTime);
  player.track_pct = g.normalizedCarPosition;
  player.speed = p.speedKmh / 3.6f;
  player.in_pits = g.isInPit != 0;
  // Needs both pit flags clear, so a car driving through the pit lane is not on track.
  player.on_track = g.isInPit == 0 && g.isInPitLane == 0;
  player.distance_driven = g.distanceTraveled;
  player.has_finished = g.flag() == AcFlag::checkered;
  standings.standings.push_back(std::move(player));
  // The game publishes nothing of the other cars: the standings are the player's alone.
  standings.player_idx = kPlayerCarIdx;
  // The time comes from the caller, which keeps the result dependent on the arguments alone.
  standings.updated_at = now_ms;
  return standings;
}

extras::AssettoCorsa ac_build_extras(const AcPageSnapshot& snapshot, const std::optional<AcSetupFile>& setup) {
  const auto& s = *snapshot.static_page;
  const auto& p = *snapshot.physics;
  const auto& g = *snapshot.graphics;
  extras::AssettoCorsa x;
  // The page counts sectors from 0; the largest index has no next number.
  if (g.currentSectorIndex >= 0 && g.currentSectorIndex < std::numeric_limits<std::int32_t>::max())
    x.current_sector = g.currentSectorIndex + 1;
  x.last_sector_time = positive_seconds(g.lastSectorTime);
  x.sector_count = when_positive(s.sectorCount);
  x.penalty_time = g.penaltyTime;
  // The game publishes a penalty's time but not its kind, nor whether the lap is valid: the kind
  // flags stay false and the lap's validity 0.
  x.raw_penalty = "None";
  x.number_of_tyres_out = p.numberOfTyresOut;
  // The page only tells whether the car has DRS, so 1 stands for "has it" and is no count of the
  // track's zones.
  x.drs_zones = s.hasDRS != 0 ? 1 : 0;
  x.in_drs_zone = p.drsAvailable != 0;
  x.kers_charge = p.kersCharge;
  x.kers_max_joules = s.kersMaxJ;
  x.session_best_time = positive_seconds(g.iBestTime);
  if (setup) {
    x.setup_name = setup->name;
    // Meant for display: a path with invalid UTF-8 is altered here and may no longer open.
    x.setup_file_path = path_text(setup->path);
  }
  x.is_online = s.isOnline != 0;
  x.is_replay = g.status() == AcStatus::replay;
  return x;
}

// The empty records are value-initialised, so each field holds the default that its type declares.
SimTelemetry ac_empty_telemetry() { return {}; }

ExtendedTelemetry ac_empty_extended_telemetry() { return {}; }

SessionInfo ac_empty_session() { return {}; }

Standings ac_empty_standings() { return {}; }

// The flag is the caller's, so an empty record can still be marked as the player's; the other
// fields keep their defaults.
DriverInfo ac_empty_driver(bool is_player) {
  DriverInfo driver;
  driver.is_player = is_player;
  return driver;
}

extras::AssettoCorsa ac_empty_extras() { return {}; }

}  // namespace sim_bridge::assetto_corsa
