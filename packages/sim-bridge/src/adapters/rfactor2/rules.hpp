// The conventions that rFactor 2 and Le Mans Ultimate (built on the same engine) share: the
// session and phase numbers, the flag shown to the player, sector times from cumulative
// splits, the order of the standings and the plain arithmetic of their records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "sim_bridge/types.hpp"

namespace sim_bridge::rfactor2::rules {

// The game's session number: 0 test day, 1-4 practice, 5-8 qualifying, 9 warm-up, 10-13 race.
SimSessionType session_type(std::int32_t session);
// The game phase: 0 get in car ... 8 checkered; 9 and above are not phases.
SimSessionState session_state(std::uint8_t game_phase);

struct PlayerFlags {
  std::int8_t finish_status = 0;  // 1 finished
  std::uint8_t flag = 0;          // 0 green, 6 blue
};
// `yellow_flag_state` is the full-course state: 1-6 yellow phases, 7 race halted.
SessionFlag session_flag(const std::optional<PlayerFlags>& player, std::int8_t yellow_flag_state);

// The engine's second-sector values are cumulative (sectors 1 and 2 together).
struct LapSplits {
  double cur_sector1 = 0, cur_sector2 = 0;
  double last_sector1 = 0, last_sector2 = 0, last_lap_time = 0;
  double best_sector1 = 0, best_sector2 = 0, best_lap_time = 0;
};
// Fills the six sector times and bests of `extras` from the splits.
void fill_sector_times(const LapSplits& splits, extras::RFactor2& extras);

// `value` when it is above 0 (a time or count that exists), else none.
std::optional<double> positive(double value);

// seconds × 1000 as milliseconds, saturating: negative or NaN gives 0.
std::uint64_t timestamp_ms(double seconds);

double length(double x, double y, double z);

// The distance along the lap as a fraction of the lap, in 32-bit floats; 0 for no length.
float track_pct(double lap_dist, double track_length);

// Wind speed and direction (degrees, atan2 of x over z) from the wind vector; the direction is
// 0 for a calm of 0.01 m/s or less.
void fill_wind(double x, double y, double z, WeatherInfo& weather);

// Session end minus now, when the end lies ahead; none otherwise.
std::optional<double> time_remaining(double end_et, double current_et);

// The low byte of the engine's gear number, read as a signed byte.
std::int8_t gear(std::int32_t value);

// Who drives a car ("mControl"): -1 nobody, 0 the local player, 1 the local AI, 2 a remote
// driver (a human, online), 3 a replay.
inline constexpr std::int8_t kControlLocalAi = 1;
inline constexpr std::int8_t kControlReplay = 3;
constexpr bool is_ai(std::int8_t control) { return control == kControlLocalAi; }

// One wheel's tread temperatures in kelvin as the engine gives them: left, centre and right
// across the tread. `wheel` counts front left, front right, rear left, rear right; the inside of
// a left-hand wheel is the right of its tread.
void fill_tread_temperatures(std::size_t wheel, const std::array<double, 3>& kelvin, TireData& tire);

// The fields of one vehicle scoring record that the standings read, with the two of the car's
// telemetry record; each adapter fills it from its own view of the record.
struct VehicleStanding {
  std::int32_t id = 0;
  std::uint8_t place = 0;
  std::uint8_t is_player = 0;
  std::int16_t total_laps = 0;
  double last_lap_time = 0, best_lap_time = 0;
  double time_behind_leader = 0, time_behind_next = 0;
  double estimated_lap_time = 0;
  double lap_dist = 0;  // distance along the current lap
  std::uint8_t in_pits = 0;
  std::int16_t num_pitstops = 0;
  std::int8_t finish_status = 0;  // 1 finished, 2 DNF, 3 disqualified
  struct Telemetry {
    double vel_x = 0, vel_y = 0, vel_z = 0;  // local velocity
    std::uint8_t front_tire_compound_index = 0;
  };
  std::optional<Telemetry> telemetry;  // none when no telemetry record carries the car's id
};

// The standings of one page, built from its vehicles in buffer order. Only the entries are
// sorted, by position (stable: equal positions keep buffer order), each but the last taking the
// gap ahead of the entry after it as its gap behind; the drivers keep buffer order. The leader is
// the first vehicle in buffer order with place 1, the player the first marked as the player's
// (-1 without one).
class StandingsBuilder {
 public:
  StandingsBuilder(std::size_t vehicles, double track_length);
  void add(DriverInfo driver, const VehicleStanding& vehicle);
  Standings finish(std::uint64_t now_ms) &&;

 private:
  Standings out_;
  double track_length_;
  std::optional<std::int32_t> player_;
};

}  // namespace sim_bridge::rfactor2::rules
