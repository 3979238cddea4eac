// Each writer lists the keys in the record's JSON order, and sizes its object for them; the
// tests compare whole texts.
#include "sim_bridge/json.hpp"

#include <algorithm>
#include <string>

namespace sim_bridge {

namespace {

using shell::json;

json f32(float v) { return shell::json_float(v); }
json f32(std::optional<float> v) { return shell::json_float(v); }
json f64(double v) { return shell::json_double(v); }
json f64(std::optional<double> v) { return shell::json_double(v); }

template <class T>
json opt(const std::optional<T>& v) {
  return shell::json_or_null(v);
}

template <std::size_t N>
json f32_array(const std::array<float, N>& values) {
  json out = json::array();
  for (float v : values) out.push_back(f32(v));
  return out;
}

template <class T>
json list(const std::vector<T>& items) {
  json out = json::array();
  out.get_ref<json::array_t&>().reserve(items.size());
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

template <class E, std::size_t N>
std::string_view enum_name(E value, const std::array<std::string_view, N>& names) {
  auto i = static_cast<std::size_t>(value);
  return i < N ? names[i] : names[0];
}

constexpr std::array<std::string_view, 9> kSessionTypes{
    "unknown", "practice", "qualify", "race", "timeTrial", "hotLap", "lonePractice", "offlineTesting", "warmup"};
constexpr std::array<std::string_view, 7> kSessionStates{"invalid", "getInCar",  "warmup",  "paradeLaps",
                                                         "racing",  "checkered", "cooldown"};
constexpr std::array<std::string_view, 16> kFlags{
    "none", "green", "yellow",     "yellowWaving", "fullCourseYellow", "red",        "white",    "checkered",
    "blue", "black", "blackWhite", "orange",       "startHidden",      "startReady", "startSet", "startGo"};

// The telemetry keys, shared by SimTelemetry and the top level of ExtendedTelemetry.
constexpr std::size_t kTelemetryKeys = 46;
void write_telemetry(shell::ObjectBuilder& o, const SimTelemetry& t) {
  o["timestampMs"] = t.timestamp_ms;
  o["sessionTime"] = f64(t.session_time);
  o["speedMps"] = f32(t.speed_mps);
  o["speedKph"] = f32(t.speed_kph);
  o["speedMph"] = f32(t.speed_mph);
  o["rpm"] = f32(t.rpm);
  o["rpmMax"] = f32(t.rpm_max);
  o["gear"] = static_cast<int>(t.gear);
  o["throttle"] = f32(t.throttle);
  o["brake"] = f32(t.brake);
  o["clutch"] = f32(t.clutch);
  o["steering"] = f32(t.steering);
  o["fuelLiters"] = f32(t.fuel_liters);
  o["fuelCapacity"] = f32(t.fuel_capacity);
  o["fuelPerLap"] = f32(t.fuel_per_lap);
  o["lap"] = t.lap;
  o["lapTime"] = f64(t.lap_time);
  o["bestLapTime"] = f64(t.best_lap_time);
  o["lastLapTime"] = f64(t.last_lap_time);
  o["lapDeltaBest"] = f32(t.lap_delta_best);
  o["lapDeltaOptimal"] = f32(t.lap_delta_optimal);
  o["trackPct"] = f32(t.track_pct);
  o["lapDist"] = f32(t.lap_dist);
  o["trackLength"] = f32(t.track_length);
  o["worldX"] = f32(t.world_x);
  o["worldY"] = f32(t.world_y);
  o["worldZ"] = f32(t.world_z);
  o["latG"] = f32(t.lat_g);
  o["lonG"] = f32(t.lon_g);
  o["replayFrame"] = opt(t.replay_frame);
  o["onPitRoad"] = t.on_pit_road;
  o["inPits"] = t.in_pits;
  o["drsActive"] = opt(t.drs_active);
  o["p2pActive"] = opt(t.p2p_active);
  o["carLeftRight"] = opt(t.car_left_right);
  o["yawNorth"] = f32(t.yaw_north);
  o["nearbyCars"] = list(t.nearby_cars);
  o["absActive"] = t.abs_active;
  o["tcActive"] = t.tc_active;
  o["yellowFlag"] = t.yellow_flag;
  o["pitLimiter"] = t.pit_limiter;
  o["lapInvalid"] = t.lap_invalid;
  o["pathLateral"] = f32(t.path_lateral);
  o["trackEdge"] = f32(t.track_edge);
  o["incidents"] = t.incidents;
  o["incidentLimit"] = t.incident_limit;
}

json extras_json(const extras::IRacing& e) {
  shell::ObjectBuilder o(21);
  o["sim"] = "iRacing";
  o["irating"] = opt(e.irating);
  o["safetyRating"] = f32(e.safety_rating);
  o["license"] = opt(e.license);
  o["subsessionId"] = opt(e.subsession_id);
  o["isOfficial"] = e.is_official;
  o["fastRepairsRemaining"] = e.fast_repairs_remaining;
  o["fastRepairsUsed"] = e.fast_repairs_used;
  o["jokerTaken"] = e.joker_taken;
  o["jokerRequired"] = e.joker_required;
  json tyres = json::array();
  for (bool b : e.tire_change_requested) tyres.push_back(b);
  o["tireChangeRequested"] = std::move(tyres);
  o["fuelRequested"] = f32(e.fuel_requested);
  o["pitServiceFlags"] = e.pit_service_flags;
  o["replayAvailable"] = e.replay_available;
  o["replayFrame"] = opt(e.replay_frame);
  o["replayFrameCount"] = opt(e.replay_frame_count);
  o["replaySpeed"] = f32(e.replay_speed);
  o["replayPlaying"] = opt(e.replay_playing);
  o["cameraGroup"] = opt(e.camera_group);
  o["camera"] = opt(e.camera);
  o["cameraTargetIdx"] = opt(e.camera_target_idx);
  return std::move(o).build();
}

json extras_json(const extras::AssettoCorsa& e) {
  shell::ObjectBuilder o(22);
  o["sim"] = "assettoCorsa";
  o["currentSector"] = opt(e.current_sector);
  o["lastSectorTime"] = f64(e.last_sector_time);
  o["splitTime"] = f64(e.split_time);
  o["sectorCount"] = opt(e.sector_count);
  o["penaltyTime"] = f32(e.penalty_time);
  o["penaltyDriveThrough"] = e.penalty_drive_through;
  o["penaltyStopGo"] = e.penalty_stop_go;
  o["penaltyCutting"] = e.penalty_cutting;
  o["isValidLap"] = e.is_valid_lap;
  o["rawPenalty"] = e.raw_penalty;
  o["numberOfTyresOut"] = e.number_of_tyres_out;
  o["drsZones"] = e.drs_zones;
  o["inDrsZone"] = e.in_drs_zone;
  o["kersCharge"] = f32(e.kers_charge);
  o["kersMaxJoules"] = f32(e.kers_max_joules);
  o["sessionBestTime"] = f64(e.session_best_time);
  o["setupName"] = opt(e.setup_name);
  o["setupFilePath"] = opt(e.setup_file_path);
  o["isOnline"] = e.is_online;
  o["serverName"] = opt(e.server_name);
  o["isReplay"] = e.is_replay;
  return std::move(o).build();
}

json extras_json(const extras::Acc& e) {
  shell::ObjectBuilder o(17);
  o["sim"] = "acc";
  o["stintTime"] = f64(e.stint_time);
  o["maxStintTime"] = f64(e.max_stint_time);
  o["driverStintCount"] = e.driver_stint_count;
  o["totalDrivingTime"] = f64(e.total_driving_time);
  o["maxDrivingTime"] = f64(e.max_driving_time);
  o["rainIntensity"] = f32(e.rain_intensity);
  o["rainIntensity10m"] = f32(e.rain_intensity_10m);
  o["rainIntensity30m"] = f32(e.rain_intensity_30m);
  o["tcLevel"] = e.tc_level;
  o["tc2Level"] = e.tc2_level;
  o["absLevel"] = e.abs_level;
  o["engineMap"] = e.engine_map;
  o["brakeBias"] = f32(e.brake_bias);
  o["isValidLap"] = e.is_valid_lap;
  o["mandatoryPitDone"] = e.mandatory_pit_done;
  o["driverSwapDone"] = e.driver_swap_done;
  return std::move(o).build();
}

json extras_json(const extras::RFactor2& e) {
  shell::ObjectBuilder o(17);
  o["sim"] = "rFactor2";
  o["currentSector"] = e.current_sector;
  o["sector1Time"] = f64(e.sector1_time);
  o["sector2Time"] = f64(e.sector2_time);
  o["sector3Time"] = f64(e.sector3_time);
  o["sector1Best"] = f64(e.sector1_best);
  o["sector2Best"] = f64(e.sector2_best);
  o["sector3Best"] = f64(e.sector3_best);
  o["antiStallActive"] = e.anti_stall_active;
  o["pushToPassAvailable"] = e.push_to_pass_available;
  o["pushToPassActive"] = e.push_to_pass_active;
  o["pushToPassCount"] = e.push_to_pass_count;
  o["energyMode"] = e.energy_mode;
  o["powerRestriction"] = f32(e.power_restriction);
  o["setupName"] = opt(e.setup_name);
  o["setupFilePath"] = opt(e.setup_file_path);
  o["isReplay"] = e.is_replay;
  return std::move(o).build();
}

json extras_json(const extras::Generic& e) {
  shell::ObjectBuilder o(2);
  o["sim"] = "generic";
  json data = json::object();
  for (const auto& [k, v] : e.data) data[k] = v;
  o["data"] = std::move(data);
  return std::move(o).build();
}

// ---- the driver and standings records, written as text ---------------------------------------
//
// A full grid's standings reply holds over a hundred records; building them as a tree first cost
// more than twice what building the records does. These write the same text directly, byte for
// byte as the tree would print.

// Writes one object's members in order; keys are plain ASCII names.
class Members {
 public:
  explicit Members(std::string& out) : out_(out) {}

  std::string& key(std::string_view name) {
    out_.append(first_ ? "{\"" : ",\"");
    first_ = false;
    out_.append(name);
    out_.append("\":");
    return out_;
  }
  void text(std::string_view name, std::string_view value) { shell::append_json_string(key(name), value); }
  void text(std::string_view name, const std::string& value) { text(name, std::string_view(value)); }
  void text(std::string_view name, const char* value) { text(name, std::string_view(value)); }
  void text(std::string_view name, const std::optional<std::string>& value) {
    if (value)
      text(name, *value);
    else
      null(name);
  }
  void integer(std::string_view name, std::int64_t value) { shell::append_json_integer(key(name), value); }
  void integer(std::string_view name, std::optional<std::int32_t> value) {
    if (value)
      integer(name, *value);
    else
      null(name);
  }
  void unsigned_integer(std::string_view name, std::uint64_t value) { shell::append_json_unsigned(key(name), value); }
  void flag(std::string_view name, bool value) { key(name).append(value ? "true" : "false"); }
  void f32(std::string_view name, float value) { shell::append_json_float(key(name), value); }
  void f32(std::string_view name, std::optional<float> value) {
    if (value)
      f32(name, *value);
    else
      null(name);
  }
  void f64(std::string_view name, std::optional<double> value) {
    if (value)
      shell::append_json_double(key(name), *value);
    else
      null(name);
  }
  void null(std::string_view name) { key(name).append("null"); }
  void close() { out_.append(first_ ? "{}" : "}"); }

 private:
  std::string& out_;
  bool first_ = true;
};

template <class T, class Write>
void write_list(std::string& out, const std::vector<T>& items, Write write) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    write(out, items[i]);
  }
  out.push_back(']');
}

void write_record(std::string& out, const DriverCarInfo& c) {
  Members o(out);
  o.text("id", c.id);
  o.text("name", c.name);
  o.text("class", c.class_name);
  o.text("classColor", c.class_color);
  o.text("number", c.number);
  o.text("numberColor", c.number_color);
  o.text("teamColor", c.team_color);
  o.flag("isPaceCar", c.is_pace_car);
  o.close();
}

void write_record(std::string& out, const DriverLicense& l) {
  Members o(out);
  o.text("level", l.level);
  o.text("color", l.color);
  o.f32("safetyRating", l.safety_rating);
  o.integer("skillRating", l.skill_rating);
  o.integer("incidents", l.incidents);
  o.integer("incidentsMax", l.incidents_max);
  o.close();
}

void write_meta(Members& o, const driver_meta::IRacing&) { o.text("sim", "iRacing"); }
void write_meta(Members& o, const driver_meta::AssettoCorsa&) { o.text("sim", "assettoCorsa"); }
void write_meta(Members& o, const driver_meta::LeMansUltimate& m) {
  o.text("sim", "leMansUltimate");
  o.text("vehicleName", m.vehicle_name);
  o.text("vehFilename", m.veh_filename);
}
void write_meta(Members& o, const driver_meta::RFactor2& m) {
  o.text("sim", "rFactor2");
  o.text("vehicleName", m.vehicle_name);
}

void write_record(std::string& out, const DriverMeta& m) {
  Members o(out);
  std::visit([&](const auto& v) { write_meta(o, v); }, m);
  o.close();
}

void write_record(std::string& out, const DriverInfo& d) {
  Members o(out);
  o.text("id", d.id);
  o.text("name", d.name);
  o.integer("carIdx", d.car_idx);
  o.text("team", d.team);
  write_record(o.key("car"), d.car);
  if (d.license)
    write_record(o.key("license"), *d.license);
  else
    o.null("license");
  o.flag("isPlayer", d.is_player);
  o.flag("isSpectator", d.is_spectator);
  o.flag("isAi", d.is_ai);
  o.text("clubName", d.club_name);
  if (d.meta)
    write_record(o.key("meta"), *d.meta);
  else
    o.null("meta");
  o.close();
}

void write_record(std::string& out, const StandingEntry& e) {
  Members o(out);
  o.text("driverId", e.driver_id);
  o.integer("carIdx", e.car_idx);
  o.integer("position", e.position);
  o.integer("positionInClass", e.position_in_class);
  o.integer("lap", e.lap);
  o.integer("lapsCompleted", e.laps_completed);
  o.f64("lastLapTime", e.last_lap_time);
  o.f64("bestLapTime", e.best_lap_time);
  o.f64("gapToLeader", e.gap_to_leader);
  o.f64("gapAhead", e.gap_ahead);
  o.f64("gapBehind", e.gap_behind);
  o.f64("estTime", e.est_time);
  o.f32("trackPct", e.track_pct);
  o.f32("speed", e.speed);
  o.flag("inPits", e.in_pits);
  o.integer("pitStops", e.pit_stops);
  o.flag("onTrack", e.on_track);
  o.f32("distanceDriven", e.distance_driven);
  o.flag("hasFinished", e.has_finished);
  o.flag("dnf", e.dnf);
  o.flag("dsq", e.dsq);
  o.integer("tireCompound", e.tire_compound);
  o.close();
}

void write_record(std::string& out, const Standings& s) {
  Members o(out);
  write_list(o.key("drivers"), s.drivers, [](std::string& text, const DriverInfo& d) { write_record(text, d); });
  write_list(o.key("standings"), s.standings, [](std::string& text, const StandingEntry& e) { write_record(text, e); });
  o.integer("leaderIdx", s.leader_idx);
  o.integer("playerIdx", s.player_idx);
  o.unsigned_integer("updatedAt", s.updated_at);
  o.close();
}

// A record's text, carried as a JSON value.
template <class T>
json written(const T& record, std::size_t expected_size) {
  std::string text;
  text.reserve(expected_size);
  write_record(text, record);
  return shell::json_text(text);
}

}  // namespace

std::string_view json_name(SimSessionType value) { return enum_name(value, kSessionTypes); }
std::string_view json_name(SimSessionState value) { return enum_name(value, kSessionStates); }
std::string_view json_name(SessionFlag value) { return enum_name(value, kFlags); }

json to_json(const ConnectionStatus& s) {
  shell::ObjectBuilder o(8);
  o["simulator"] = to_json(s.simulator);
  o["detected"] = s.detected;
  o["connected"] = s.connected;
  o["quality"] = f32(s.quality);
  o["lastUpdate"] = opt(s.last_update);
  o["error"] = opt(s.error);
  if (!s.warnings.empty()) o["warnings"] = s.warnings;
  o["adapter"] = s.adapter;
  return std::move(o).build();
}

json to_json(const std::vector<ConnectionStatus>& v) { return list(v); }

json to_json(const AdapterCapabilities& c) {
  shell::ObjectBuilder o(25);
  o["simulator"] = to_json(c.simulator);
  o["adapterName"] = c.adapter_name;
  o["liveTelemetry"] = c.live_telemetry;
  o["telemetryRate"] = c.telemetry_rate;
  o["extendedTelemetry"] = c.extended_telemetry;
  o["sessionInfo"] = c.session_info;
  o["standings"] = c.standings;
  o["gapCalculations"] = c.gap_calculations;
  o["sectorTimes"] = c.sector_times;
  o["driverInfo"] = c.driver_info;
  o["carInfo"] = c.car_info;
  o["licenseInfo"] = c.license_info;
  o["replayControl"] = c.replay_control;
  o["replaySeek"] = c.replay_seek;
  o["replaySpeed"] = c.replay_speed;
  o["cameraControl"] = c.camera_control;
  o["cameraList"] = c.camera_list;
  o["cameraTarget"] = c.camera_target;
  o["telemetryFiles"] = c.telemetry_files;
  o["telemetryFileExtensions"] = json(c.telemetry_file_extensions);
  o["pitControl"] = c.pit_control;
  o["fuelCalculations"] = c.fuel_calculations;
  o["tireRecommendations"] = c.tire_recommendations;
  o["messaging"] = c.messaging;
  o["settingsControl"] = c.settings_control;
  return std::move(o).build();
}

json to_json(const NearbyCar& c) {
  shell::ObjectBuilder o(2);
  o["carIdx"] = c.car_idx;
  o["distMeters"] = f32(c.dist_meters);
  return std::move(o).build();
}

json to_json(const SimTelemetry& t) {
  shell::ObjectBuilder o(kTelemetryKeys);
  write_telemetry(o, t);
  return std::move(o).build();
}

json to_json(const TireData& t) {
  shell::ObjectBuilder o(7);
  o["tempAvg"] = f32(t.temp_avg);
  o["tempInner"] = f32(t.temp_inner);
  o["tempMiddle"] = f32(t.temp_middle);
  o["tempOuter"] = f32(t.temp_outer);
  o["pressure"] = f32(t.pressure);
  o["wear"] = f32(t.wear);
  o["compound"] = opt(t.compound);
  return std::move(o).build();
}

json to_json(const TireSet& t) {
  shell::ObjectBuilder o(4);
  o["frontLeft"] = to_json(t.front_left);
  o["frontRight"] = to_json(t.front_right);
  o["rearLeft"] = to_json(t.rear_left);
  o["rearRight"] = to_json(t.rear_right);
  return std::move(o).build();
}

json to_json(const ExtendedTelemetry& e) {
  shell::ObjectBuilder o(kTelemetryKeys + 15);
  write_telemetry(o, e.telemetry);
  o["tires"] = to_json(e.tires);
  o["brakeTemps"] = f32_array(e.brake_temps);
  o["suspensionTravel"] = f32_array(e.suspension_travel);
  o["rideHeightFront"] = f32(e.ride_height_front);
  o["rideHeightRear"] = f32(e.ride_height_rear);
  o["waterTemp"] = f32(e.water_temp);
  o["oilTemp"] = f32(e.oil_temp);
  o["oilPressure"] = f32(e.oil_pressure);
  o["gForces"] = f32_array(e.g_forces);
  o["damage"] = f32_array(e.damage);
  o["brakeBias"] = f32(e.brake_bias);
  o["absLevel"] = opt(e.abs_level);
  o["tcLevel"] = opt(e.tc_level);
  o["energyMode"] = opt(e.energy_mode);
  o["setupName"] = opt(e.setup_name);
  return std::move(o).build();
}

json to_json(const TrackInfo& t) {
  shell::ObjectBuilder o(11);
  o["id"] = opt(t.id);
  o["name"] = t.name;
  o["config"] = opt(t.config);
  o["displayName"] = t.display_name;
  o["length"] = f32(t.length);
  o["turns"] = opt(t.turns);
  o["city"] = opt(t.city);
  o["country"] = opt(t.country);
  o["altitude"] = f32(t.altitude);
  o["latitude"] = f64(t.latitude);
  o["longitude"] = f64(t.longitude);
  return std::move(o).build();
}

json to_json(const WeatherInfo& w) {
  shell::ObjectBuilder o(12);
  o["ambientTemp"] = f32(w.ambient_temp);
  o["trackTemp"] = f32(w.track_temp);
  o["windSpeed"] = f32(w.wind_speed);
  o["windDirection"] = f32(w.wind_direction);
  o["humidity"] = f32(w.humidity);
  o["pressure"] = f32(w.pressure);
  o["airDensity"] = f32(w.air_density);
  o["fog"] = f32(w.fog);
  o["rain"] = f32(w.rain);
  o["trackWetness"] = f32(w.track_wetness);
  o["description"] = opt(w.description);
  o["isWet"] = w.is_wet;
  return std::move(o).build();
}

json to_json(const SessionInfo& s) {
  shell::ObjectBuilder o(15);
  o["sessionId"] = opt(s.session_id);
  o["sessionType"] = std::string(json_name(s.session_type));
  o["sessionState"] = std::string(json_name(s.session_state));
  o["track"] = to_json(s.track);
  o["weather"] = to_json(s.weather);
  o["timeRemaining"] = f64(s.time_remaining);
  o["lapsTotal"] = opt(s.laps_total);
  o["gameVersion"] = opt(s.game_version);
  o["carVersion"] = opt(s.car_version);
  o["lapsCompleted"] = s.laps_completed;
  o["flag"] = std::string(json_name(s.flag));
  o["carCount"] = s.car_count;
  o["isActive"] = s.is_active;
  o["incidentLimit"] = s.incident_limit;
  if (s.captured_at) o["capturedAt"] = *s.captured_at;
  return std::move(o).build();
}

json to_json(const DriverCarInfo& c) { return written(c, 192); }
json to_json(const DriverLicense& l) { return written(l, 128); }
json to_json(const DriverMeta& m) { return written(m, 96); }
json to_json(const DriverInfo& d) { return written(d, 640); }
json to_json(const StandingEntry& e) { return written(e, 512); }
// About 600 bytes a driver and 450 a standing entry.
json to_json(const Standings& s) { return written(s, 64 + 1100 * std::max(s.drivers.size(), s.standings.size())); }

json to_json(const SimExtras& e) {
  return std::visit([](const auto& v) { return extras_json(v); }, e);
}

json to_json(const ReplayPosition& r) {
  shell::ObjectBuilder o(5);
  o["frame"] = r.frame;
  o["totalFrames"] = r.total_frames;
  o["sessionTime"] = f64(r.session_time);
  o["speed"] = f32(r.speed);
  o["isPlaying"] = r.is_playing;
  return std::move(o).build();
}

json to_json(const CameraEntry& c) {
  shell::ObjectBuilder o(2);
  o["id"] = c.id;
  o["name"] = c.name;
  return std::move(o).build();
}

json to_json(const CameraGroup& g) {
  shell::ObjectBuilder o(3);
  o["id"] = g.id;
  o["name"] = g.name;
  o["cameras"] = list(g.cameras);
  return std::move(o).build();
}

json to_json(const std::vector<CameraGroup>& v) { return list(v); }

json to_json(const CurrentCamera& c) {
  shell::ObjectBuilder o(5);
  o["groupId"] = c.group_id;
  o["cameraId"] = c.camera_id;
  o["targetIdx"] = c.target_idx;
  o["groupName"] = c.group_name;
  o["cameraName"] = c.camera_name;
  return std::move(o).build();
}

}  // namespace sim_bridge
