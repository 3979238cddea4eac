// The bridge's records. Plain values, filled by the adapters and written to JSON unchanged by
// the commands (sim_bridge/json.hpp). Units are the ones named beside each field; where a
// field keeps the simulator's own scale the adapter says so.
#pragma once

#include "sim_bridge/simulator_kind.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sim_bridge {

// ---- connection and capabilities ------------------------------------------------------------

struct ConnectionStatus {
  SimulatorKind simulator = SimulatorKind::Unknown;
  bool detected = false;
  bool connected = false;
  float quality = 0.0f;                      // 1.0 connected, 0.0 otherwise
  std::optional<std::uint64_t> last_update;  // ms since the Unix epoch
  std::optional<std::string> error;          // why the simulator cannot be used yet
  std::vector<std::string> warnings;         // left out of the JSON when empty
  std::string adapter;                       // the adapter's display name, or a detected process name
};

struct AdapterCapabilities {
  SimulatorKind simulator = SimulatorKind::Unknown;
  std::string adapter_name;
  bool live_telemetry = false;
  std::uint32_t telemetry_rate = 0;  // per second
  bool extended_telemetry = false;
  bool session_info = false;
  bool standings = false;
  bool gap_calculations = false;
  bool sector_times = false;
  bool driver_info = false;
  bool car_info = false;
  bool license_info = false;
  bool replay_control = false;
  bool replay_seek = false;
  bool replay_speed = false;
  bool camera_control = false;
  bool camera_list = false;
  bool camera_target = false;
  bool telemetry_files = false;
  std::vector<std::string> telemetry_file_extensions;  // without the dot
  bool pit_control = false;
  bool fuel_calculations = false;
  bool tire_recommendations = false;
  bool messaging = false;
  bool settings_control = false;
};

// ---- telemetry ------------------------------------------------------------------------------

struct NearbyCar {
  std::int32_t car_idx = 0;
  float dist_meters = 0.0f;  // along the track; positive ahead, negative behind
};

struct SimTelemetry {
  std::uint64_t timestamp_ms = 0;  // the adapter's clock
  double session_time = 0.0;       // s
  float speed_mps = 0.0f;
  float speed_kph = 0.0f;
  float speed_mph = 0.0f;
  float rpm = 0.0f;
  float rpm_max = 0.0f;
  std::int8_t gear = 0;   // -1 reverse, 0 neutral, n the n-th forward gear
  float throttle = 0.0f;  // 0..1
  float brake = 0.0f;     // 0..1
  float clutch = 0.0f;    // 0..1
  float steering = 0.0f;  // the simulator's own unit
  float fuel_liters = 0.0f;
  float fuel_capacity = 0.0f;
  std::optional<float> fuel_per_lap;
  std::int32_t lap = 0;
  double lap_time = 0.0;  // s, current lap so far
  std::optional<double> best_lap_time;
  std::optional<double> last_lap_time;
  std::optional<float> lap_delta_best;
  std::optional<float> lap_delta_optimal;
  float track_pct = 0.0f;     // 0..1
  float lap_dist = 0.0f;      // m
  float track_length = 0.0f;  // m
  float world_x = 0.0f;
  float world_y = 0.0f;
  std::optional<float> world_z;
  float lat_g = 0.0f;
  float lon_g = 0.0f;
  std::optional<std::int64_t> replay_frame;
  bool on_pit_road = false;
  bool in_pits = false;
  std::optional<bool> drs_active;
  std::optional<bool> p2p_active;
  std::optional<std::int32_t> car_left_right;
  std::optional<float> yaw_north;  // rad
  std::vector<NearbyCar> nearby_cars;
  bool abs_active = false;
  bool tc_active = false;
  bool yellow_flag = false;
  bool pit_limiter = false;
  bool lap_invalid = false;
  std::optional<float> path_lateral;  // m
  std::optional<float> track_edge;    // m
  std::int32_t incidents = 0;
  std::int32_t incident_limit = 0;
};

struct TireData {
  float temp_avg = 0.0f;  // °C
  float temp_inner = 0.0f;
  float temp_middle = 0.0f;
  float temp_outer = 0.0f;
  float pressure = 0.0f;  // the simulator's unit
  float wear = 0.0f;      // the adapter's scale
  std::optional<std::string> compound;
};

struct TireSet {
  TireData front_left;
  TireData front_right;
  TireData rear_left;
  TireData rear_right;
};

// SimTelemetry plus the car's detail. Per-wheel arrays are front left, front right, rear left,
// rear right.
struct ExtendedTelemetry {
  SimTelemetry telemetry;
  TireSet tires;
  std::array<float, 4> brake_temps{};        // °C
  std::array<float, 4> suspension_travel{};  // mm
  float ride_height_front = 0.0f;            // mm
  float ride_height_rear = 0.0f;             // mm
  float water_temp = 0.0f;                   // °C
  float oil_temp = 0.0f;                     // °C
  float oil_pressure = 0.0f;                 // the simulator's unit
  std::array<float, 3> g_forces{};           // x, y, z in g
  std::array<float, 5> damage{};             // the simulator's five damage values
  std::optional<float> brake_bias;
  std::optional<std::int32_t> abs_level;
  std::optional<std::int32_t> tc_level;
  std::optional<std::int32_t> energy_mode;
  std::optional<std::string> setup_name;
};

// ---- session --------------------------------------------------------------------------------

enum class SimSessionType : std::uint8_t {
  Unknown,
  Practice,
  Qualify,
  Race,
  TimeTrial,
  HotLap,
  LonePractice,
  OfflineTesting,
  Warmup,
};

enum class SimSessionState : std::uint8_t {
  Invalid,
  GetInCar,
  Warmup,
  ParadeLaps,
  Racing,
  Checkered,
  Cooldown,
};

enum class SessionFlag : std::uint8_t {
  None,
  Green,
  Yellow,
  YellowWaving,
  FullCourseYellow,
  Red,
  White,
  Checkered,
  Blue,
  Black,
  BlackWhite,
  Orange,
  StartHidden,
  StartReady,
  StartSet,
  StartGo,
};

struct TrackInfo {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> config;
  std::string display_name;
  float length = 0.0f;  // m
  std::optional<std::int32_t> turns;
  std::optional<std::string> city;
  std::optional<std::string> country;
  std::optional<float> altitude;  // m
  std::optional<double> latitude;
  std::optional<double> longitude;
};

struct WeatherInfo {
  float ambient_temp = 0.0f;    // °C
  float track_temp = 0.0f;      // °C
  float wind_speed = 0.0f;      // m/s
  float wind_direction = 0.0f;  // degrees
  float humidity = 0.0f;        // percent
  float pressure = 0.0f;        // the adapter's scale
  std::optional<float> air_density;
  float fog = 0.0f;
  float rain = 0.0f;
  float track_wetness = 0.0f;
  std::optional<std::string> description;
  bool is_wet = false;
};

struct SessionInfo {
  std::optional<std::string> session_id;
  SimSessionType session_type = SimSessionType::Unknown;
  SimSessionState session_state = SimSessionState::Invalid;
  TrackInfo track;
  WeatherInfo weather;
  std::optional<double> time_remaining;  // s
  std::optional<std::int32_t> laps_total;
  std::optional<std::string> game_version;
  std::optional<std::string> car_version;
  std::int32_t laps_completed = 0;
  SessionFlag flag = SessionFlag::None;
  std::int32_t car_count = 0;
  bool is_active = false;
  std::int32_t incident_limit = 0;
  std::optional<std::string> captured_at;  // the key is left out when absent
};

// ---- drivers and standings ------------------------------------------------------------------

struct DriverCarInfo {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> class_name;   // JSON "class"
  std::optional<std::string> class_color;  // "#" + RGB hex
  std::optional<std::string> number;
  std::optional<std::string> number_color;
  std::optional<std::string> team_color;
  bool is_pace_car = false;
};

struct DriverLicense {
  std::string level;
  std::optional<std::string> color;
  std::optional<float> safety_rating;
  std::optional<std::int32_t> skill_rating;
  std::optional<std::int32_t> incidents;
  std::optional<std::int32_t> incidents_max;
};

using CarInfo = DriverCarInfo;
using LicenseInfo = DriverLicense;

// Per-simulator driver details, written with a leading "sim" tag.
namespace driver_meta {
struct IRacing {};
struct AssettoCorsa {};
struct LeMansUltimate {
  std::optional<std::string> vehicle_name;
  std::optional<std::string> veh_filename;
};
struct RFactor2 {
  std::optional<std::string> vehicle_name;
};
}  // namespace driver_meta
using DriverMeta =
    std::variant<driver_meta::IRacing, driver_meta::AssettoCorsa, driver_meta::LeMansUltimate, driver_meta::RFactor2>;

struct DriverInfo {
  std::string id;
  std::string name;
  std::int32_t car_idx = 0;
  std::optional<std::string> team;
  DriverCarInfo car;
  std::optional<DriverLicense> license;
  bool is_player = false;
  bool is_spectator = false;
  bool is_ai = false;
  std::optional<std::string> club_name;
  std::optional<DriverMeta> meta;
};

struct StandingEntry {
  std::string driver_id;
  std::int32_t car_idx = 0;
  std::int32_t position = 0;
  std::optional<std::int32_t> position_in_class;
  std::int32_t lap = 0;
  std::int32_t laps_completed = 0;
  std::optional<double> last_lap_time;  // s
  std::optional<double> best_lap_time;
  std::optional<double> gap_to_leader;
  std::optional<double> gap_ahead;
  std::optional<double> gap_behind;
  std::optional<double> est_time;
  float track_pct = 0.0f;
  float speed = 0.0f;  // m/s
  bool in_pits = false;
  std::int32_t pit_stops = 0;
  bool on_track = false;
  float distance_driven = 0.0f;  // m
  bool has_finished = false;
  bool dnf = false;
  bool dsq = false;
  std::optional<std::int32_t> tire_compound;
};

struct Standings {
  std::vector<DriverInfo> drivers;
  std::vector<StandingEntry> standings;
  std::optional<std::int32_t> leader_idx;
  std::optional<std::int32_t> player_idx;
  std::uint64_t updated_at = 0;  // ms since the Unix epoch
};

// ---- extras ---------------------------------------------------------------------------------

// What only one simulator offers, written with a leading "sim" tag.
namespace extras {
struct IRacing {
  std::optional<std::int32_t> irating;
  std::optional<float> safety_rating;
  std::optional<std::string> license;
  std::optional<std::int64_t> subsession_id;
  bool is_official = false;
  std::int32_t fast_repairs_remaining = 0;
  std::int32_t fast_repairs_used = 0;
  bool joker_taken = false;
  std::int32_t joker_required = 0;
  std::array<bool, 4> tire_change_requested{};
  float fuel_requested = 0.0f;
  std::uint32_t pit_service_flags = 0;
  bool replay_available = false;
  std::optional<std::int32_t> replay_frame;
  std::optional<std::int32_t> replay_frame_count;
  std::optional<float> replay_speed;
  std::optional<bool> replay_playing;
  std::optional<std::int32_t> camera_group;
  std::optional<std::int32_t> camera;
  std::optional<std::int32_t> camera_target_idx;
  bool is_replay = false;  // a replay plays ("IsReplayPlaying"): nobody drives
};

struct AssettoCorsa {
  std::optional<std::int32_t> current_sector;
  std::optional<double> last_sector_time;
  std::optional<double> split_time;
  std::optional<std::int32_t> sector_count;
  float penalty_time = 0.0f;
  bool penalty_drive_through = false;
  bool penalty_stop_go = false;
  bool penalty_cutting = false;
  std::int32_t is_valid_lap = 0;  // a number in this variant
  std::string raw_penalty;
  std::int32_t number_of_tyres_out = 0;
  std::int32_t drs_zones = 0;
  bool in_drs_zone = false;
  float kers_charge = 0.0f;
  float kers_max_joules = 0.0f;
  std::optional<double> session_best_time;
  std::optional<std::string> setup_name;
  std::optional<std::string> setup_file_path;
  bool is_online = false;
  std::optional<std::string> server_name;
  bool is_replay = false;
};

struct Acc {
  double stint_time = 0.0;
  std::optional<double> max_stint_time;
  std::int32_t driver_stint_count = 0;
  double total_driving_time = 0.0;
  std::optional<double> max_driving_time;
  float rain_intensity = 0.0f;
  float rain_intensity_10m = 0.0f;
  float rain_intensity_30m = 0.0f;
  std::int32_t tc_level = 0;
  std::int32_t tc2_level = 0;
  std::int32_t abs_level = 0;
  std::int32_t engine_map = 0;
  float brake_bias = 0.0f;
  bool is_valid_lap = false;  // a boolean in this variant
  bool mandatory_pit_done = false;
  bool driver_swap_done = false;
};

struct RFactor2 {
  std::int32_t current_sector = 0;
  std::optional<double> sector1_time;
  std::optional<double> sector2_time;
  std::optional<double> sector3_time;
  std::optional<double> sector1_best;
  std::optional<double> sector2_best;
  std::optional<double> sector3_best;
  bool anti_stall_active = false;
  bool push_to_pass_available = false;
  bool push_to_pass_active = false;
  std::int32_t push_to_pass_count = 0;
  std::int32_t energy_mode = 0;
  float power_restriction = 0.0f;
  std::optional<std::string> setup_name;
  std::optional<std::string> setup_file_path;
  bool is_replay = false;
};

struct Generic {
  std::map<std::string, std::string> data;
};
}  // namespace extras
using SimExtras = std::variant<extras::IRacing, extras::AssettoCorsa, extras::Acc, extras::RFactor2, extras::Generic>;

// ---- replay and camera ----------------------------------------------------------------------

struct ReplayPosition {
  std::int32_t frame = 0;
  std::int32_t total_frames = 0;
  double session_time = 0.0;
  float speed = 0.0f;  // 1 normal, 0 paused, negative rewinding
  bool is_playing = false;
};

struct CameraEntry {
  std::int32_t id = 0;
  std::string name;
};

struct CameraGroup {
  std::int32_t id = 0;
  std::string name;
  std::vector<CameraEntry> cameras;
};

struct CurrentCamera {
  std::int32_t group_id = 0;
  std::int32_t camera_id = 0;
  std::int32_t target_idx = 0;
  std::string group_name;
  std::string camera_name;
};

// ---- telemetry broadcast and detection --------------------------------------------------------

struct TelemetryUpdate {
  SimTelemetry telemetry;
  std::optional<SessionInfo> session;
  std::optional<SimExtras> extras;
  std::optional<Standings> standings;
};

// One simulator found running.
struct SimDetection {
  SimulatorKind simulator = SimulatorKind::Unknown;
  std::string process;         // the process name reported for it
  bool api_available = false;  // its shared memory could be opened at the probe
  // Its shared memory is there but another user's: it is never read, however long one waits.
  bool page_of_another_user = false;
};

}  // namespace sim_bridge
