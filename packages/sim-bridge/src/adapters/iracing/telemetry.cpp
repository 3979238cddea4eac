// SimTelemetry from one iRacing snapshot.
#include <cmath>

#include "adapters/iracing/records.hpp"

namespace sim_bridge::iracing {

using namespace dashvane::iracing;

namespace {

constexpr float kFallbackTrackLength = 4000.0f;  // m, for nearby cars when the text is unusable
constexpr float kNearbyRange = 25.0f;            // m
constexpr double kDegToRad = 0.017453292519943295;

// An empty result stays empty, so each caller picks its own default; a present double is narrowed
// to float.
std::optional<float> real_as_float(YamlRef value) {
  if (auto r = value.real()) return static_cast<float>(*r);
  return std::nullopt;
}

// An int or bitField "CarLeftRight" in its own type.
struct LeftRight {
  std::optional<std::int32_t> value;
  bool more_than_one = false;
};

// The "more than one" test runs in the type that was read, before the cast: a bit field of
// 0x80000000 counts as above 1, though its signed copy is negative. If neither type is held, the
// value stays empty and the flag false.
LeftRight left_right(const IRacingSnapshot& s) {
  auto v = read_car_left_right(s);
  if (auto* i = std::get_if<std::int32_t>(&v)) return {*i, *i > 1};
  if (auto* b = std::get_if<std::uint32_t>(&v)) return {static_cast<std::int32_t>(*b), *b > 1};
  return {};
}

// Distances are signed: positive means ahead of the player along the lap, negative behind. Without
// the lap-fraction array the list is empty.
std::vector<NearbyCar> nearby_cars(const IRacingSnapshot& s, float length) {
  std::vector<NearbyCar> cars;
  auto pcts = read_var_f32_array(s, "CarIdxLapDistPct");
  if (!pcts) return cars;
  std::int32_t player = read_var_i32(s, "PlayerCarIdx").value_or(0);
  float own = read_var_f32(s, "LapDistPct").value_or(0.0f);
  for (std::size_t i = 0; i < pcts->size(); ++i) {
    float pct = (*pcts)[i];
    if (static_cast<std::int64_t>(i) == player || pct < 0.0f) continue;
    float d = pct - own;
    // Takes the shorter way round the lap, so cars on either side of the start line stay close.
    // With own 0.998 and pct 0.002, d goes from -0.996 to 0.004, which is 16 m ahead on a 4000 m
    // track.
    if (d > 0.5f) d -= 1.0f;
    if (d < -0.5f) d += 1.0f;
    float dist = d * length;
    if (std::fabs(dist) <= kNearbyRange) cars.push_back(NearbyCar{static_cast<std::int32_t>(i), dist});
  }
  return cars;
}

}  // namespace

// A variable that can't be read doesn't fail the whole result: most fields fall back to zero, the
// optional ones stay unset.
SimTelemetry telemetry_from(const IRacingSnapshot& s) {
  SimTelemetry t;
  float speed = read_var_f32(s, "Speed").value_or(0.0f);
  t.speed_mps = speed;
  t.speed_kph = speed * 3.6f;
  t.speed_mph = speed * 2.237f;
  t.rpm = read_var_f32(s, "RPM").value_or(0.0f);
  // The player's car is described by "DriverInfo" itself, beside the list of every driver.
  YamlRef player_car = s.session()["DriverInfo"];
  t.rpm_max = real_as_float(player_car["DriverCarRedLine"]).value_or(0.0f);
  // Keeps the low byte and reads it as signed, so reverse survives: -1 becomes 255, then -1 again.
  t.gear = static_cast<std::int8_t>(static_cast<std::uint8_t>(read_var_i32(s, "Gear").value_or(0) & 0xFF));
  t.throttle = read_var_f32(s, "Throttle").value_or(0.0f);
  t.brake = read_var_f32(s, "Brake").value_or(0.0f);
  t.clutch = read_var_f32(s, "Clutch").value_or(0.0f);
  t.steering = read_var_f32(s, "SteeringWheelAngle").value_or(0.0f);
  t.fuel_liters = read_var_f32(s, "FuelLevel").value_or(0.0f);
  t.fuel_capacity = real_as_float(player_car["DriverCarFuelMaxLtr"]).value_or(0.0f);
  t.lap = read_var_i32(s, "Lap").value_or(0);
  t.lap_time = static_cast<double>(read_var_f32(s, "LapCurrentLapTime").value_or(0.0f));
  if (auto v = read_var_f32(s, "LapBestLapTime")) t.best_lap_time = static_cast<double>(*v);
  if (auto v = read_var_f32(s, "LapLastLapTime")) t.last_lap_time = static_cast<double>(*v);
  // The float variable wins; the double one is read only when the float is absent.
  if (auto v = read_var_f32(s, "LapDeltaToSessionBestLap")) {
    t.lap_delta_best = *v;
  } else if (auto dd = read_var_f64(s, "LapDeltaToSessionBestLap_DD")) {
    t.lap_delta_best = static_cast<float>(*dd);
  }
  if (auto v = read_var_f32(s, "LapDeltaToSessionOptimalLap")) {
    t.lap_delta_optimal = *v;
  } else if (auto dd = read_var_f64(s, "LapDeltaToSessionOptimalLap_DD")) {
    t.lap_delta_optimal = static_cast<float>(*dd);
  }
  t.track_pct = read_var_f32(s, "LapDistPct").value_or(0.0f);
  t.lap_dist = read_var_f32(s, "LapDist").value_or(0.0f);

  // Stays optional because the two uses differ: the reported length becomes 0 when unknown, while
  // the nearby-car search needs a non-zero length to scale by.
  std::optional<float> length;
  if (auto text = s.session()["WeekendInfo"]["TrackLength"].text()) length = track_length_metres(*text);
  t.track_length = length.value_or(0.0f);

  auto lat = read_var_f64(s, "Lat");
  double lon = read_var_f64(s, "Lon").value_or(0.0);
  double lat_deg = lat.value_or(0.0);
  // A degree of longitude shrinks with the cosine of latitude; without a latitude no shrinking is
  // applied.
  double c = lat ? std::cos(lat_deg * kDegToRad) : 1.0;
  // Only the fraction of a degree is kept, with its sign, so positions are metres from a
  // whole-degree line. At latitude 60 and longitude 5.5, x is 0.5 * 111320 * 0.5 = 27830.
  t.world_x = static_cast<float>((lon - std::trunc(lon)) * 111320.0 * c);
  t.world_y = static_cast<float>((lat_deg - std::trunc(lat_deg)) * 110540.0);

  if (auto flags = read_var_flags(s, "OnPitRoad"); flags && !flags->empty()) t.on_pit_road = flags->front();
  LeftRight lr = left_right(s);
  t.car_left_right = lr.value;
  t.yaw_north = read_var_f32(s, "YawNorth");
  // The per-car scan runs only for a left/right value above 1; otherwise the list keeps its
  // default.
  if (lr.more_than_one) t.nearby_cars = nearby_cars(s, length.value_or(kFallbackTrackLength));
  t.incidents = read_var_i32(s, "PlayerCarMyIncidentCount").value_or(0);
  t.incident_limit = parse_incident_limit(s.session()["WeekendInfo"]["WeekendOptions"]["IncidentLimit"]);
  return t;
}

ExtendedTelemetry empty_extended_telemetry() { return ExtendedTelemetry{}; }

}  // namespace sim_bridge::iracing
