/*
 * Turns one snapshot into the bridge's records without keeping any state, so the builders can run
 * in any order. The player is found in the scoring page, and the same car is then looked up in the
 * telemetry page by its slot id. A missing page, player or telemetry entry is no error: the fields
 * that depend on it keep their defaults. Conversions that need a decision are left to the rules
 * functions, while plain unit changes are done in place.
 */
#include "adapters/rfactor2/getters.hpp"

#include <cmath>
#include <string>

#include "adapters/rfactor2/rules.hpp"
#include "adapters/rfactor2/track_layout.hpp"

namespace sim_bridge::rfactor2 {
namespace {

using dashvane::Rf2PageSnapshot;
using dashvane::Rf2VehicleScoring;
using dashvane::Rf2VehicleTelemetry;
using dashvane::Rf2Wheel;

constexpr double kGravity = 9.81;
// The top bit of current_sector marks the pit lane; the bits below it hold the sector, counted
// from zero.
constexpr std::uint32_t kInPitLaneBit = 0x80000000u;

// Turns an empty text into no value, so that a reader of an optional field need not test for both.
std::optional<std::string> non_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Scoring and telemetry are separate optional pages, so a car listed in one may have no entry in
// the other. Null covers both a missing page and an unknown id. The pointer leads into `pages` and
// must not outlive it.
const Rf2VehicleTelemetry* find_telemetry(const Rf2PageSnapshot& pages, std::int32_t id) {
  if (!pages.telemetry) return nullptr;
  for (const auto& v : pages.telemetry->vehicles) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

const Rf2VehicleScoring* find_scoring(const Rf2PageSnapshot& pages, std::int32_t id) {
  if (!pages.scoring) return nullptr;
  for (const auto& v : pages.scoring->vehicles) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

// Zero stands for a length that is unknown because there is no scoring page.
double track_length(const Rf2PageSnapshot& pages) { return pages.scoring ? pages.scoring->lap_dist : 0.0; }

float speed_of(const Rf2VehicleTelemetry& t) {
  return static_cast<float>(rules::length(t.local_vel.x, t.local_vel.y, t.local_vel.z));
}

rules::VehicleStanding standing_of(const Rf2VehicleScoring& v, const Rf2VehicleTelemetry* t) {
  rules::VehicleStanding out{.id = v.id,
                             .place = v.place,
                             .is_player = v.is_player,
                             .total_laps = v.total_laps,
                             .last_lap_time = v.last_lap_time,
                             .best_lap_time = v.best_lap_time,
                             .time_behind_leader = v.time_behind_leader,
                             .time_behind_next = v.time_behind_next,
                             .estimated_lap_time = v.estimated_lap_time,
                             .lap_dist = v.lap_dist,
                             .in_pits = v.in_pits,
                             .num_pitstops = v.num_pitstops,
                             .finish_status = v.finish_status};
  // Velocity and tyre compound exist only in the telemetry page; without an entry there this
  // member stays empty instead of showing a car at rest.
  if (t) out.telemetry.emplace(t->local_vel.x, t->local_vel.y, t->local_vel.z, t->front_tire_compound_index);
  return out;
}

// The values are matched by position, so their order must follow the fields of LapSplits: current,
// last and best, each with sector 1 before sector 2.
rules::LapSplits splits_of(const Rf2VehicleScoring& p) {
  return {p.cur_sector1,   p.cur_sector2,  p.last_sector1, p.last_sector2,
          p.last_lap_time, p.best_sector1, p.best_sector2, p.best_lap_time};
}

// The wheel number runs 0 to 3 as front left, front right, rear left, rear right and is handed on
// for the tread temperatures. The compound comes from the caller because it is known per axle, not
// per wheel.
TireData tire(std::size_t wheel, const Rf2Wheel& w, const std::string& compound) {
  TireData t;
  rules::fill_tread_temperatures(wheel, w.temperature, t);
  t.pressure = static_cast<float>(w.pressure);
  t.wear = static_cast<float>(w.wear);
  t.compound = non_empty(compound);
  return t;
}

DriverInfo driver_info(const Rf2VehicleScoring& v) {
  DriverInfo d;
  // The slot id serves twice, as text in id and as the number in car_idx; the latter is what
  // rf2_build_driver searches for.
  d.id = std::to_string(v.id);
  d.name = v.driver_name;
  d.car_idx = v.id;
  d.team = v.pit_group;
  d.car.id = non_empty(v.vehicle_name);
  d.car.name = v.vehicle_name;
  d.car.class_name = non_empty(v.vehicle_class);
  d.is_player = v.is_player != 0;
  d.is_ai = rules::is_ai(v.control);
  d.meta = driver_meta::RFactor2{non_empty(v.vehicle_name)};
  return d;
}

}  // namespace

SimTelemetry rf2_empty_telemetry() { return SimTelemetry{}; }

// Names the three states outright, so the empty session does not rest on the defaults of
// SessionInfo.
SessionInfo rf2_empty_session() {
  SessionInfo s;
  s.session_type = SimSessionType::Unknown;
  s.session_state = SimSessionState::Invalid;
  s.flag = SessionFlag::None;
  return s;
}

DriverInfo rf2_empty_driver() { return DriverInfo{}; }

extras::RFactor2 rf2_empty_extras() { return extras::RFactor2{}; }

const Rf2VehicleScoring* rf2_find_player_scoring(const Rf2PageSnapshot& pages) {
  if (!pages.scoring) return nullptr;
  for (const auto& v : pages.scoring->vehicles) {
    if (v.is_player != 0) return &v;
  }
  return nullptr;
}

SimTelemetry rf2_build_telemetry(const Rf2PageSnapshot& pages) {
  SimTelemetry out;
  // Without scoring there is no way to tell which telemetry entry is the player's, so even a
  // present telemetry page is left unused.
  if (!pages.scoring) return out;
  const auto& s = *pages.scoring;
  const Rf2VehicleScoring* p = rf2_find_player_scoring(pages);
  const Rf2VehicleTelemetry* t = p ? find_telemetry(pages, p->id) : nullptr;

  out.timestamp_ms = rules::timestamp_ms(s.current_et);
  out.session_time = s.current_et;
  out.track_length = static_cast<float>(s.lap_dist);
  // Zero and negative states count as no yellow flag.
  out.yellow_flag = s.yellow_flag_state > 0;
  if (pages.extended) {
    out.abs_active = pages.extended->anti_lock_brakes != 0;
    out.tc_active = pages.extended->traction_control != 0;
  }
  if (t) {
    out.speed_mps = speed_of(*t);
    // Both units derive from the same metres per second: 50 gives 180 km/h and about 111.8 mph.
    out.speed_kph = out.speed_mps * 3.6f;
    out.speed_mph = out.speed_mps * 2.23694f;
    out.rpm = static_cast<float>(t->engine_rpm);
    out.rpm_max = static_cast<float>(t->engine_max_rpm);
    out.gear = rules::gear(t->gear);
    out.throttle = static_cast<float>(t->unfiltered_throttle);
    out.brake = static_cast<float>(t->unfiltered_brake);
    out.clutch = static_cast<float>(t->unfiltered_clutch);
    out.steering = static_cast<float>(t->unfiltered_steering);
    out.fuel_liters = static_cast<float>(t->fuel);
    out.fuel_capacity = static_cast<float>(t->fuel_capacity);
    out.lap = t->lap_number;
    // Both times are on the session clock: 125 s elapsed with a lap begun at 90 s gives a lap time
    // of 35 s.
    out.lap_time = t->elapsed_time - t->lap_start_et;
    out.world_x = static_cast<float>(t->pos.x);
    // The y and z axes trade places here: the game's y is height, while the bridge keeps height in
    // world_z.
    out.world_y = static_cast<float>(t->pos.z);
    out.world_z = static_cast<float>(t->pos.y);
    // From metres per second squared to multiples of gravity: 19.62 becomes 2.
    out.lat_g = static_cast<float>(t->local_accel.x / kGravity);
    out.lon_g = static_cast<float>(t->local_accel.z / kGravity);
    // The angle comes from the x and z parts of the third orientation row: (0, 1) gives 0 and (1,
    // 0) gives a quarter turn, in radians.
    out.yaw_north = std::atan2(static_cast<float>(t->ori[2].x), static_cast<float>(t->ori[2].z));
    out.pit_limiter = t->speed_limiter != 0;
    // The cast to unsigned lets the top bit be tested as a plain bit, not as a sign.
    out.in_pits = (static_cast<std::uint32_t>(t->current_sector) & kInPitLaneBit) != 0;
  }
  if (p) {
    out.best_lap_time = rules::positive(p->best_lap_time);
    out.last_lap_time = rules::positive(p->last_lap_time);
    out.track_pct = rules::track_pct(p->lap_dist, s.lap_dist);
    out.lap_dist = static_cast<float>(p->lap_dist);
    // Compares the lap so far with an even share of the best lap: halfway round with a best of 90
    // s, 45 s are expected, so a lap time of 46 s gives +1. Without a valid best lap there is
    // nothing to compare with.
    if (out.best_lap_time) {
      out.lap_delta_best = static_cast<float>(out.lap_time - static_cast<double>(out.track_pct) * p->best_lap_time);
    }
    out.on_pit_road = p->in_pits != 0;
    // Either page is enough to say the car is in the pits; the telemetry bit read above must not
    // be overwritten.
    out.in_pits = out.in_pits || p->in_pits != 0;
    out.lap_invalid = p->count_lap_flag == 0;
  }
  return out;
}

ExtendedTelemetry rf2_build_extended_telemetry(const Rf2PageSnapshot& pages) {
  ExtendedTelemetry out;
  out.telemetry = rf2_build_telemetry(pages);
  const Rf2VehicleScoring* p = rf2_find_player_scoring(pages);
  const Rf2VehicleTelemetry* t = p ? find_telemetry(pages, p->id) : nullptr;
  // The basic telemetry is kept even when the player's car has no telemetry entry; only the
  // extended fields stay at their defaults.
  if (!t) return out;
  const auto& w = t->wheels;
  out.tires.front_left = tire(0, w[0], t->front_tire_compound_name);
  out.tires.front_right = tire(1, w[1], t->front_tire_compound_name);
  out.tires.rear_left = tire(2, w[2], t->rear_tire_compound_name);
  out.tires.rear_right = tire(3, w[3], t->rear_tire_compound_name);
  for (std::size_t i = 0; i < 4; ++i) {
    out.brake_temps[i] = static_cast<float>(w[i].brake_temp);
    // Metres to millimetres, as for the ride heights below: 0.025 becomes 25.
    out.suspension_travel[i] = static_cast<float>(w[i].suspension_deflection * 1000.0);
  }
  out.ride_height_front = static_cast<float>(t->front_ride_height * 1000.0);
  out.ride_height_rear = static_cast<float>(t->rear_ride_height * 1000.0);
  out.water_temp = static_cast<float>(t->engine_water_temp);
  out.oil_temp = static_cast<float>(t->engine_oil_temp);
  // The first two values are reused from the basic record, so both records agree; only the
  // vertical one is computed here.
  out.g_forces = {out.telemetry.lat_g, out.telemetry.lon_g, static_cast<float>(t->local_accel.y / kGravity)};
  return out;
}

SessionInfo rf2_build_session(const Rf2PageSnapshot& pages) {
  if (!pages.scoring) return rf2_empty_session();
  const auto& s = *pages.scoring;
  const Rf2VehicleScoring* p = rf2_find_player_scoring(pages);
  SessionInfo out;
  out.session_type = rules::session_type(s.session);
  out.session_state = rules::session_state(s.game_phase);
  const TrackName track = split_track_layout(s.track_name);
  out.track.name = track.name;
  out.track.config = track.layout;
  out.track.display_name = track.display;
  out.track.id = non_empty(s.track_name);
  out.track.length = static_cast<float>(s.lap_dist);
  out.weather.ambient_temp = static_cast<float>(s.ambient_temp);
  out.weather.track_temp = static_cast<float>(s.track_temp);
  rules::fill_wind(s.wind.x, s.wind.y, s.wind.z, out.weather);
  out.weather.rain = static_cast<float>(s.raining);
  out.weather.track_wetness = static_cast<float>(s.avg_path_wetness);
  // Exactly 0.1 still counts as dry.
  out.weather.is_wet = s.avg_path_wetness > 0.1;
  out.time_remaining = rules::time_remaining(s.end_et, s.current_et);
  // A session without a lap limit leaves the total untouched rather than reporting zero laps.
  if (s.max_laps > 0) out.laps_total = s.max_laps;
  out.laps_completed = p ? p->total_laps : 0;
  // Stays empty without a player, so the flag is then chosen without any player's finish or flag
  // state.
  std::optional<rules::PlayerFlags> player;
  if (p) player = rules::PlayerFlags{p->finish_status, p->flag};
  out.flag = rules::session_flag(player, s.yellow_flag_state);
  out.car_count = static_cast<std::int32_t>(s.vehicles.size());
  out.is_active = s.in_realtime != 0;
  return out;
}

DriverInfo rf2_build_driver(const Rf2PageSnapshot& pages, std::int32_t car_idx) {
  const Rf2VehicleScoring* v = find_scoring(pages, car_idx);
  return v ? driver_info(*v) : rf2_empty_driver();
}

DriverInfo rf2_build_player(const Rf2PageSnapshot& pages) {
  // Only the id is passed on, and the second lookup makes the record, so the player's record is
  // built the same way as any other driver's.
  if (const Rf2VehicleScoring* p = rf2_find_player_scoring(pages)) return rf2_build_driver(pages, p->id);
  DriverInfo d = rf2_empty_driver();
  d.is_player = true;
  return d;
}

Standings rf2_build_standings(const Rf2PageSnapshot& pages, std::uint64_t now_ms) {
  if (!pages.scoring) return {};
  rules::StandingsBuilder standings(pages.scoring->vehicles.size(), track_length(pages));
  for (const auto& v : pages.scoring->vehicles) {
    // A car without telemetry still gets its row; its standing then lacks the velocity and the
    // compound.
    standings.add(driver_info(v), standing_of(v, find_telemetry(pages, v.id)));
  }
  // The builder is given up here: finish is called on it as a temporary, and it must not be used
  // afterwards.
  return std::move(standings).finish(now_ms);
}

extras::RFactor2 rf2_build_extras(const Rf2PageSnapshot& pages) {
  extras::RFactor2 out;
  if (!pages.scoring) return out;
  const Rf2VehicleScoring* p = rf2_find_player_scoring(pages);
  const Rf2VehicleTelemetry* t = p ? find_telemetry(pages, p->id) : nullptr;
  // Clears the pit bit before counting from one: 0x80000001 leaves 1 and gives sector 2. Without
  // telemetry the sector is 1.
  out.current_sector =
      t ? static_cast<std::int32_t>(static_cast<std::uint32_t>(t->current_sector) & ~kInPitLaneBit) + 1 : 1;
  if (pages.extended) out.anti_stall_active = pages.extended->auto_clutch != 0;
  if (p) {
    rules::fill_sector_times(splits_of(*p), out);
    out.is_replay = p->control == rules::kControlReplay;
  }
  return out;
}

}  // namespace sim_bridge::rfactor2
