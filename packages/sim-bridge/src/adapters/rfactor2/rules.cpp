/*
 * Converts the engine's raw numbers into the bridge's session, flag, timing, weather, tyre and
 * standings types. The free functions keep no state; several write into a struct the caller
 * passes, and most guards are phrased as "above 0", so zero, negative and NaN inputs fall into the
 * same branch. StandingsBuilder alone carries state between calls: it is constructed for one page,
 * takes add once per vehicle in buffer order, and gives up its result through finish, which sorts
 * the entries and derives the gaps behind.
 */
#include "adapters/rfactor2/rules.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace sim_bridge::rfactor2::rules {

void fill_tread_temperatures(std::size_t wheel, const std::array<double, 3>& kelvin, TireData& tire) {
  constexpr double kZeroCelsius = 273.15;
  const float left = static_cast<float>(kelvin[0] - kZeroCelsius);
  const float right = static_cast<float>(kelvin[2] - kZeroCelsius);
  // Even indices (0 and 2) are the left-hand wheels. Wheel 0 with {353.15, 363.15, 358.15} K gives
  // outer 80, middle 90 and inner 85 °C, average 85; wheel 1 swaps inner and outer.
  const bool left_hand = wheel % 2 == 0;
  tire.temp_inner = left_hand ? right : left;
  tire.temp_middle = static_cast<float>(kelvin[1] - kZeroCelsius);
  tire.temp_outer = left_hand ? left : right;
  tire.temp_avg = (tire.temp_inner + tire.temp_middle + tire.temp_outer) / 3.0f;
}

SimSessionType session_type(std::int32_t session) {
  if (session == 0) return SimSessionType::OfflineTesting;
  if (session >= 1 && session <= 4) return SimSessionType::Practice;
  if (session >= 5 && session <= 8) return SimSessionType::Qualify;
  if (session == 9) return SimSessionType::Warmup;
  if (session >= 10 && session <= 13) return SimSessionType::Race;
  return SimSessionType::Unknown;
}

SimSessionState session_state(std::uint8_t game_phase) {
  switch (game_phase) {
    case 0: return SimSessionState::GetInCar;
    case 1:
    case 2: return SimSessionState::Warmup;
    case 3:
    case 4: return SimSessionState::ParadeLaps;
    case 5:
    case 6: return SimSessionState::Racing;
    case 7: return SimSessionState::Cooldown;
    case 8: return SimSessionState::Checkered;
    default: return SimSessionState::Invalid;
  }
}

// The order of the tests is the precedence: a finished player sees Checkered even under a yellow,
// and blue beats the full-course states. Without a player, a state outside 1-7 gives Green; a
// player's flag other than 0 or 6 then gives None.
SessionFlag session_flag(const std::optional<PlayerFlags>& player, std::int8_t yellow_flag_state) {
  if (player && player->finish_status == 1) return SessionFlag::Checkered;
  if (player && player->flag == 6) return SessionFlag::Blue;
  if (yellow_flag_state >= 1 && yellow_flag_state <= 6) return SessionFlag::FullCourseYellow;
  if (yellow_flag_state == 7) return SessionFlag::Red;
  if (!player || player->flag == 0) return SessionFlag::Green;
  return SessionFlag::None;
}

std::optional<double> positive(double value) {
  if (value > 0) return value;
  return std::nullopt;
}

namespace {
// max(x, 0), with NaN as 0.
double at_least_zero(double x) { return x > 0 ? x : 0.0; }
}  // namespace

void fill_sector_times(const LapSplits& s, extras::RFactor2& out) {
  out.sector1_time = positive(s.cur_sector1);
  if (!out.sector1_time) out.sector1_time = positive(s.last_sector1);
  out.sector2_time.reset();
  // The current lap's split wins over the last lap's, and each is reduced by sector 1 of its own
  // lap, since mixing laps would give a meaningless difference. A missing sector 1 counts as 0, so
  // the result is then the whole cumulative split.
  if (s.cur_sector2 > 0) {
    out.sector2_time = s.cur_sector2 - at_least_zero(s.cur_sector1);
  } else if (s.last_sector2 > 0) {
    out.sector2_time = s.last_sector2 - at_least_zero(s.last_sector1);
  }
  out.sector3_time.reset();
  // Taken from the last lap alone, as the current one has no finished third sector: a lap of 100
  // with a split of 70 gives 30.
  if (s.last_lap_time > 0 && s.last_sector2 > 0) out.sector3_time = s.last_lap_time - s.last_sector2;
  out.sector1_best = positive(s.best_sector1);
  out.sector2_best.reset();
  if (s.best_sector2 > 0) out.sector2_best = s.best_sector2 - at_least_zero(s.best_sector1);
  out.sector3_best.reset();
  if (s.best_sector2 > 0 && s.best_lap_time > 0) out.sector3_best = s.best_lap_time - s.best_sector2;
}

std::uint64_t timestamp_ms(double seconds) {
  const double ms = seconds * 1000.0;
  if (!(ms > 0)) return 0;  // negative and NaN
  // The bound is 2^64. Converting a double that does not fit the integer type is undefined
  // behaviour, so the clamp must come before the cast.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

double length(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

float track_pct(double lap_dist, double track_length) {
  // The test is on the narrowed value, because a tiny positive double can become 0 as a float and
  // would then be divided by.
  const float divisor = static_cast<float>(track_length);
  if (!(divisor > 0)) return 0.0f;
  return static_cast<float>(lap_dist) / divisor;
}

void fill_wind(double x, double y, double z, WeatherInfo& weather) {
  weather.wind_speed = static_cast<float>(length(x, y, z));
  // The vertical part counts towards the speed but not the direction. For (3, 0, 4) the speed is 5
  // and the direction about 36.87 degrees.
  weather.wind_direction = weather.wind_speed > 0.01f ? static_cast<float>(std::atan2(x, z) * 57.29577951308232) : 0.0f;
}

std::optional<double> time_remaining(double end_et, double current_et) {
  if (end_et > 0 && end_et > current_et) return end_et - current_et;
  return std::nullopt;
}

std::int8_t gear(std::int32_t value) {
  // For example, 0x1FF keeps 0xFF, which reads as -1 (reverse).
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu));
}

StandingsBuilder::StandingsBuilder(std::size_t vehicles, double track_length) : track_length_(track_length) {
  out_.drivers.reserve(vehicles);
  out_.standings.reserve(vehicles);
}

void StandingsBuilder::add(DriverInfo driver, const VehicleStanding& v) {
  out_.drivers.push_back(std::move(driver));
  StandingEntry& e = out_.standings.emplace_back();
  e.driver_id = std::to_string(v.id);
  e.car_idx = v.id;
  e.position = v.place;
  e.lap = v.total_laps;
  e.laps_completed = v.total_laps;
  e.last_lap_time = positive(v.last_lap_time);
  e.best_lap_time = positive(v.best_lap_time);
  e.gap_to_leader = v.time_behind_leader;
  e.gap_ahead = v.time_behind_next;
  e.est_time = v.estimated_lap_time;
  e.track_pct = track_length_ > 0 ? static_cast<float>(v.lap_dist / track_length_) : 0.0f;
  e.in_pits = v.in_pits != 0;
  e.on_track = v.in_pits == 0;
  e.pit_stops = v.num_pitstops;
  e.has_finished = v.finish_status == 1;
  e.dnf = v.finish_status == 2;
  e.dsq = v.finish_status == 3;
  // Without a telemetry record, speed and compound keep the entry's defaults.
  if (v.telemetry) {
    e.speed = static_cast<float>(length(v.telemetry->vel_x, v.telemetry->vel_y, v.telemetry->vel_z));
    e.tire_compound = v.telemetry->front_tire_compound_index;
  }
  if (!out_.leader_idx && v.place == 1) out_.leader_idx = v.id;
  if (!player_ && v.is_player != 0) player_ = v.id;
}

Standings StandingsBuilder::finish(std::uint64_t now_ms) && {
  auto& entries = out_.standings;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const StandingEntry& a, const StandingEntry& b) { return a.position < b.position; });
  // Must follow the sort, since the neighbour is the next entry by position. Writing the bound as
  // i + 1 keeps an empty list from wrapping the unsigned size.
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) entries[i].gap_behind = entries[i + 1].gap_ahead;
  out_.player_idx = player_.value_or(-1);
  out_.updated_at = now_ms;
  return std::move(out_);
}

}  // namespace sim_bridge::rfactor2::rules
