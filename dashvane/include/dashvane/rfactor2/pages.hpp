// Owned, immutable records made from consistent copies of the rFactor 2 plug-in's buffers.
// Each holds the version of the copy it came from; the fields keep the published meaning
// (seconds, metres, Celsius unless a field says otherwise).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace dashvane {

struct Rf2Vec3 {
  double x = 0, y = 0, z = 0;
};

struct Rf2Wheel {
  double suspension_deflection = 0;  // metres
  double brake_temp = 0;
  double pressure = 0;                  // kPa
  std::array<double, 3> temperature{};  // kelvin: left, centre, right of the tread
  double wear = 0;
};

struct Rf2VehicleTelemetry {
  std::int32_t id = 0;
  double elapsed_time = 0;
  std::int32_t lap_number = 0;
  double lap_start_et = 0;
  Rf2Vec3 pos, local_vel, local_accel;
  std::array<Rf2Vec3, 3> ori{};  // orientation matrix rows
  std::int32_t gear = 0;
  double engine_rpm = 0, engine_water_temp = 0, engine_oil_temp = 0;
  double unfiltered_throttle = 0, unfiltered_brake = 0, unfiltered_steering = 0, unfiltered_clutch = 0;
  double front_ride_height = 0, rear_ride_height = 0;
  double fuel = 0, engine_max_rpm = 0;
  std::int32_t current_sector = 0;  // bit 31 set while in the pit lane
  std::uint8_t speed_limiter = 0;
  std::uint8_t front_tire_compound_index = 0;
  double fuel_capacity = 0;
  std::string front_tire_compound_name, rear_tire_compound_name;
  std::array<Rf2Wheel, 4> wheels{};  // front-left, front-right, rear-left, rear-right
};

struct Rf2VehicleScoring {
  std::int32_t id = 0;
  std::string driver_name, vehicle_name;
  std::int16_t total_laps = 0;
  std::int8_t finish_status = 0;
  double lap_dist = 0;
  double best_sector1 = 0, best_sector2 = 0, best_lap_time = 0;
  double last_sector1 = 0, last_sector2 = 0, last_lap_time = 0;
  double cur_sector1 = 0, cur_sector2 = 0;  // sector 2 values are cumulative (sectors 1 and 2)
  std::int16_t num_pitstops = 0;
  std::uint8_t is_player = 0;
  std::int8_t control = 0;
  std::uint8_t in_pits = 0;
  std::uint8_t place = 0;
  std::string vehicle_class;
  double time_behind_next = 0, time_behind_leader = 0;
  double estimated_lap_time = 0;
  std::string pit_group;
  std::uint8_t flag = 0;
  std::uint8_t count_lap_flag = 0;
};

struct Rf2TelemetryPage {
  std::uint32_t version = 0;
  std::vector<Rf2VehicleTelemetry> vehicles;
};

struct Rf2ScoringPage {
  std::uint32_t version = 0;
  std::string track_name;
  std::int32_t session = 0;
  double current_et = 0, end_et = 0;
  std::int32_t max_laps = 0;
  double lap_dist = 0;            // length of the track
  std::int32_t num_vehicles = 0;  // as published; `vehicles` holds the clamped count
  std::uint8_t game_phase = 0;
  std::int8_t yellow_flag_state = 0;
  std::uint8_t in_realtime = 0;
  double raining = 0, ambient_temp = 0, track_temp = 0;
  Rf2Vec3 wind;
  double avg_path_wetness = 0;
  std::vector<Rf2VehicleScoring> vehicles;
};

// Nothing in the program reads the Rules, MultiRules, PitInfo or Weather contents: only the
// version of each is kept, so that a refresh can tell whether the buffer moved.
struct Rf2VersionPage {
  std::uint32_t version = 0;
};
using Rf2RulesPage = Rf2VersionPage;

struct Rf2ForceFeedbackPage {
  double force_value = 0;
};

struct Rf2ExtendedPage {
  std::uint32_t version = 0;
  std::string plugin_version;
  std::uint8_t traction_control = 0;
  std::uint8_t anti_lock_brakes = 0;
  std::uint8_t auto_clutch = 0;
};

// The latest record of every buffer, in buffer order.
struct Rf2PageSnapshot {
  std::shared_ptr<const Rf2TelemetryPage> telemetry;
  std::shared_ptr<const Rf2ScoringPage> scoring;
  std::shared_ptr<const Rf2RulesPage> rules;
  std::shared_ptr<const Rf2VersionPage> multi_rules;
  std::shared_ptr<const Rf2ForceFeedbackPage> force_feedback;
  std::shared_ptr<const Rf2VersionPage> pit_info;
  std::shared_ptr<const Rf2VersionPage> weather;
  std::shared_ptr<const Rf2ExtendedPage> extended;
};

// Conversions of one consistent private copy (exactly the buffer's copy size, see
// rf2_layout::kBuffers) into its record. Counts from the plug-in are clamped to 0..128.
Rf2TelemetryPage rf2_convert_telemetry(std::span<const std::byte> copy, std::uint32_t version);
Rf2ScoringPage rf2_convert_scoring(std::span<const std::byte> copy, std::uint32_t version);
Rf2ExtendedPage rf2_convert_extended(std::span<const std::byte> copy, std::uint32_t version);
Rf2ForceFeedbackPage rf2_convert_force_feedback(std::span<const std::byte> copy);

// min(max(count, 0), 128)
std::size_t rf2_clamp_vehicle_count(std::int32_t count);

}  // namespace dashvane
