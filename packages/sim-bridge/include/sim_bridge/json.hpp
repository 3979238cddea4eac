// The JSON forms of the bridge's records: one field table per record (shell/record.hpp), from
// which both the text the commands reply with and the page's TypeScript types are made. Every key
// is written in table order, absent values and non-finite floats as null, 32-bit floats in their
// shortest form, enums as their texts; "warnings" and "capturedAt" only when they hold something.
// A record comes as its text already written (shell::json_text); shell::as_tree reads one back as
// a tree.
#pragma once

#include "sim_bridge/error.hpp"
#include "sim_bridge/types.hpp"

#include "shell/record.hpp"

#include <string_view>
#include <tuple>
#include <vector>

namespace sim_bridge {

// Overloaded on the enum type, so enumerators that share a name stay apart: `Warmup` belongs to
// both the session type and the session state, and `Checkered` to both the state and the flag.
std::string_view json_name(SimSessionType value);
std::string_view json_name(SimSessionState value);
std::string_view json_name(SessionFlag value);

// The records the commands reply with; the page's types are made from these and what they hold.
using ReplyRecords = std::tuple<ConnectionStatus, AdapterCapabilities, SimTelemetry, ExtendedTelemetry, SessionInfo,
                                DriverInfo, Standings, SimExtras, ReplayPosition, CameraGroup, CurrentCamera>;

// A record, or a list of records, as its JSON text.
template <class T>
requires shell::json_text_form<T> shell::json to_json(const T& value) { return shell::record_json(value); }

}  // namespace sim_bridge

// ---- enums ----------------------------------------------------------------------------------

template <>
struct shell::EnumText<sim_bridge::SimSessionType> {
  using E = sim_bridge::SimSessionType;
  // C++ gives no access to a type's own name as text, so it is spelled out here. Renaming the C++
  // enum leaves this string as it was.
  static constexpr std::string_view name = "SimSessionType";
  // The 9 has to match the number of rows. One row too many does not compile, but one too few
  // does: the array then ends in a zero enumerator paired with an empty text. Change the count
  // together with the rows.
  static constexpr std::array<std::pair<E, std::string_view>, 9> values{{
      {E::Unknown, "unknown"},
      {E::Practice, "practice"},
      {E::Qualify, "qualify"},
      {E::Race, "race"},
      {E::TimeTrial, "timeTrial"},
      {E::HotLap, "hotLap"},
      {E::LonePractice, "lonePractice"},
      {E::OfflineTesting, "offlineTesting"},
      {E::Warmup, "warmup"},
  }};
};

// A specialisation like this one has to be declared before the first use that would instantiate
// the general template for the same type, so anything that writes one of these values needs this
// header included first.
template <>
struct shell::EnumText<sim_bridge::SimSessionState> {
  using E = sim_bridge::SimSessionState;
  static constexpr std::string_view name = "SimSessionState";
  // A new state needs its row here and the 7 raised to 8. The texts are what the page compares
  // against, so changing one changes the contract with the page even though the C++ code still
  // compiles.
  static constexpr std::array<std::pair<E, std::string_view>, 7> values{{
      {E::Invalid, "invalid"},
      {E::GetInCar, "getInCar"},
      {E::Warmup, "warmup"},
      {E::ParadeLaps, "paradeLaps"},
      {E::Racing, "racing"},
      {E::Checkered, "checkered"},
      {E::Cooldown, "cooldown"},
  }};
};

template <>
struct shell::EnumText<sim_bridge::SessionFlag> {
  using E = sim_bridge::SessionFlag;
  static constexpr std::string_view name = "SessionFlag";
  // Each row pairs the enumerator with its text explicitly, so reordering the enum cannot shift a
  // text onto the wrong flag. The 16 follows the same rule as the counts above: raise it with each
  // new row.
  static constexpr std::array<std::pair<E, std::string_view>, 16> values{{
      {E::None, "none"},
      {E::Green, "green"},
      {E::Yellow, "yellow"},
      {E::YellowWaving, "yellowWaving"},
      {E::FullCourseYellow, "fullCourseYellow"},
      {E::Red, "red"},
      {E::White, "white"},
      {E::Checkered, "checkered"},
      {E::Blue, "blue"},
      {E::Black, "black"},
      {E::BlackWhite, "blackWhite"},
      {E::Orange, "orange"},
      {E::StartHidden, "startHidden"},
      {E::StartReady, "startReady"},
      {E::StartSet, "startSet"},
      {E::StartGo, "startGo"},
  }};
};

// ---- connection and capabilities ------------------------------------------------------------

template <>
struct shell::JsonRecord<sim_bridge::ConnectionStatus> {
  using R = sim_bridge::ConnectionStatus;
  static constexpr std::string_view name = "ConnectionStatus";
  // The table is a template over the visitor `f`, so one list of calls serves both the writer of
  // the JSON text and the maker of the TypeScript types. It names members by pointer and needs no
  // record object, which lets the types be made from the C++ types alone. The visitor comes by
  // reference, so all the calls act on the same one.
  static constexpr void fields(auto& f) {
    f.field("simulator", &R::simulator);
    f.field("detected", &R::detected);
    f.field("connected", &R::connected);
    f.field("quality", &R::quality);
    f.field("lastUpdate", &R::last_update);
    // Uses plain `field`, so the key is present even without an error and its value is then null.
    // The next call differs: there the key itself can be missing.
    f.field("error", &R::error);
    // Leaves the key out altogether when there is nothing to report. A status without warnings
    // goes straight from "error" to "adapter", so a reader has to expect the key to be missing,
    // not null or an empty list.
    f.field_when_set("warnings", &R::warnings);
    f.field("adapter", &R::adapter);
  }
};

template <>
struct shell::JsonRecord<sim_bridge::AdapterCapabilities> {
  using R = sim_bridge::AdapterCapabilities;
  static constexpr std::string_view name = "AdapterCapabilities";
  // The key and the member are tied together only by the pair on each line. Renaming a member here
  // leaves the JSON unchanged, while changing a key string changes what the page receives. A
  // capability added to the struct but not to this table does not reach the page through it.
  static constexpr void fields(auto& f) {
    f.field("simulator", &R::simulator);
    f.field("adapterName", &R::adapter_name);
    f.field("liveTelemetry", &R::live_telemetry);
    f.field("telemetryRate", &R::telemetry_rate);
    f.field("extendedTelemetry", &R::extended_telemetry);
    f.field("sessionInfo", &R::session_info);
    f.field("standings", &R::standings);
    f.field("gapCalculations", &R::gap_calculations);
    f.field("sectorTimes", &R::sector_times);
    f.field("driverInfo", &R::driver_info);
    f.field("carInfo", &R::car_info);
    f.field("licenseInfo", &R::license_info);
    f.field("replayControl", &R::replay_control);
    f.field("replaySeek", &R::replay_seek);
    f.field("replaySpeed", &R::replay_speed);
    f.field("cameraControl", &R::camera_control);
    f.field("cameraList", &R::camera_list);
    f.field("cameraTarget", &R::camera_target);
    f.field("telemetryFiles", &R::telemetry_files);
    f.field("telemetryFileExtensions", &R::telemetry_file_extensions);
    f.field("pitControl", &R::pit_control);
    f.field("fuelCalculations", &R::fuel_calculations);
    f.field("tireRecommendations", &R::tire_recommendations);
    f.field("messaging", &R::messaging);
    f.field("settingsControl", &R::settings_control);
  }
};

// ---- telemetry ------------------------------------------------------------------------------

template <>
struct shell::JsonRecord<sim_bridge::NearbyCar> {
  using R = sim_bridge::NearbyCar;
  // This record is not listed in `ReplyRecords`. Its TypeScript type is made only because a listed
  // record holds it, so it would disappear from the page's types if the last such record dropped
  // it.
  static constexpr std::string_view name = "NearbyCar";
  static constexpr void fields(auto& f) {
    f.field("carIdx", &R::car_idx);
    f.field("distMeters", &R::dist_meters);
  }
};

template <>
struct shell::JsonRecord<sim_bridge::SimTelemetry> {
  using R = sim_bridge::SimTelemetry;
  static constexpr std::string_view name = "SimTelemetry";
  // These calls fix the order of the keys in the text. Where a member is a 32-bit float, the
  // shortest form matters: 0.1 held in 32 bits and widened to 64 would print as
  // 0.10000000149011612, while the shortest form writes 0.1 and keeps the reply small.
  static constexpr void fields(auto& f) {
    f.field("timestampMs", &R::timestamp_ms);
    f.field("sessionTime", &R::session_time);
    // The three speeds are written from three separate members, with the unit in the key, and
    // nothing is converted here. Code that fills the record has to set all three consistently, or
    // the page sees speeds that disagree.
    f.field("speedMps", &R::speed_mps);
    f.field("speedKph", &R::speed_kph);
    f.field("speedMph", &R::speed_mph);
    f.field("rpm", &R::rpm);
    f.field("rpmMax", &R::rpm_max);
    f.field("gear", &R::gear);
    f.field("throttle", &R::throttle);
    f.field("brake", &R::brake);
    f.field("clutch", &R::clutch);
    f.field("steering", &R::steering);
    f.field("fuelLiters", &R::fuel_liters);
    f.field("fuelCapacity", &R::fuel_capacity);
    f.field("fuelPerLap", &R::fuel_per_lap);
    f.field("lap", &R::lap);
    f.field("lapTime", &R::lap_time);
    f.field("bestLapTime", &R::best_lap_time);
    f.field("lastLapTime", &R::last_lap_time);
    // An absent value comes out as null, which a reader has to keep apart from 0: a delta of 0
    // means level with the reference lap, null means there is no delta to show.
    f.field("lapDeltaBest", &R::lap_delta_best);
    f.field("lapDeltaOptimal", &R::lap_delta_optimal);
    f.field("trackPct", &R::track_pct);
    f.field("lapDist", &R::lap_dist);
    f.field("trackLength", &R::track_length);
    f.field("worldX", &R::world_x);
    f.field("worldY", &R::world_y);
    f.field("worldZ", &R::world_z);
    f.field("latG", &R::lat_g);
    f.field("lonG", &R::lon_g);
    f.field("replayFrame", &R::replay_frame);
    f.field("onPitRoad", &R::on_pit_road);
    f.field("inPits", &R::in_pits);
    f.field("drsActive", &R::drs_active);
    f.field("p2pActive", &R::p2p_active);
    f.field("carLeftRight", &R::car_left_right);
    f.field("yawNorth", &R::yaw_north);
    // Nested values go through the same `field` call as plain numbers; the visitor picks the form
    // from the member's type. That is why `NearbyCar` has a table of its own above.
    f.field("nearbyCars", &R::nearby_cars);
    f.field("absActive", &R::abs_active);
    f.field("tcActive", &R::tc_active);
    f.field("yellowFlag", &R::yellow_flag);
    f.field("pitLimiter", &R::pit_limiter);
    f.field("lapInvalid", &R::lap_invalid);
    f.field("pathLateral", &R::path_lateral);
    f.field("trackEdge", &R::track_edge);
    f.field("incidents", &R::incidents);
    f.field("incidentLimit", &R::incident_limit);
  }
};

template <>
struct shell::JsonRecord<sim_bridge::TireData> {
  using R = sim_bridge::TireData;
  // Like `NearbyCar`, this is a part of other records and not a reply of its own, so it is absent
  // from `ReplyRecords`.
  static constexpr std::string_view name = "TireData";
  static constexpr void fields(auto& f) {
    f.field("tempAvg", &R::temp_avg);
    f.field("tempInner", &R::temp_inner);
    f.field("tempMiddle", &R::temp_middle);
    f.field("tempOuter", &R::temp_outer);
    f.field("pressure", &R::pressure);
    f.field("wear", &R::wear);
    f.field("compound", &R::compound);
  }
};

template <>
struct shell::JsonRecord<sim_bridge::TireSet> {
  using R = sim_bridge::TireSet;
  static constexpr std::string_view name = "TireSet";
  // The four corners are named keys and not an array, so a reader never depends on a wheel order.
  // The order of the lines affects only the order of the text.
  static constexpr void fields(auto& f) {
    f.field("frontLeft", &R::front_left);
    f.field("frontRight", &R::front_right);
    f.field("rearLeft", &R::rear_left);
    f.field("rearRight", &R::rear_right);
  }
};

// The telemetry's keys first, at the top level.
template <>
struct shell::JsonRecord<sim_bridge::ExtendedTelemetry> {
  using R = sim_bridge::ExtendedTelemetry;
  static constexpr std::string_view name = "ExtendedTelemetry";
  static constexpr void fields(auto& f) {
    // Runs the telemetry's own table in this place instead of nesting it under a key. The text
    // therefore begins with "timestampMs", and "tires" comes right after "incidentLimit". A key
    // added to `SimTelemetry` appears here too, so no key below may repeat one of its keys:
    // "absLevel" is fine beside the telemetry's "absActive", a second "absActive" would not be.
    f.fields_of(&R::telemetry);
    f.field("tires", &R::tires);
    f.field("brakeTemps", &R::brake_temps);
    f.field("suspensionTravel", &R::suspension_travel);
    f.field("rideHeightFront", &R::ride_height_front);
    f.field("rideHeightRear", &R::ride_height_rear);
    f.field("waterTemp", &R::water_temp);
    f.field("oilTemp", &R::oil_temp);
    f.field("oilPressure", &R::oil_pressure);
    // Separate from "latG" and "lonG", which this record also carries at its top level through the
    // telemetry's table. They are different members, and nothing here keeps their values in step.
    f.field("gForces", &R::g_forces);
    f.field("damage", &R::damage);
    f.field("brakeBias", &R::brake_bias);
    f.field("absLevel", &R::abs_level);
    f.field("tcLevel", &R::tc_level);
    f.field("energyMode", &R::energy_mode);
    f.field("setupName", &R::setup_name);
  }
};

// ---- session --------------------------------------------------------------------------------

template <>
struct shell::JsonRecord<sim_bridge::TrackInfo> {
  using R = sim_bridge::TrackInfo;
  static constexpr std::string_view name = "TrackInfo";
  // Keys have to be unique only within one object. "id" and "name" also occur in the driver, car
  // and camera tables without a clash, because each of those records is written as an object of
  // its own.
  static constexpr void fields(auto& f) {
    f.field("id", &R::id);
    f.field("name", &R::name);
    f.field("config", &R::config);
    f.field("displayName", &R::display_name);
    f.field("length", &R::length);
    f.field("turns", &R::turns);
    f.field("city", &R::city);
    f.field("country", &R::country);
    f.field("altitude", &R::altitude);
    f.field("latitude", &R::latitude);
    f.field("longitude", &R::longitude);
  }
};

template <>
struct shell::JsonRecord<sim_bridge::WeatherInfo> {
  using R = sim_bridge::WeatherInfo;
  static constexpr std::string_view name = "WeatherInfo";
  static constexpr void fields(auto& f) {
    f.field("ambientTemp", &R::ambient_temp);
    f.field("trackTemp", &R::track_temp);
    f.field("windSpeed", &R::wind_speed);
    f.field("windDirection", &R::wind_direction);
    f.field("humidity", &R::humidity);
    // `TireData` has a "pressure" key as well. The two never meet, since the weather and the tires
    // are separate objects, but a reader has to know which record it holds before giving the
    // number a meaning.
    f.field("pressure", &R::pressure);
    f.field("airDensity", &R::air_density);
    f.field("fog", &R::fog);
    f.field("rain", &R::rain);
    f.field("trackWetness", &R::track_wetness);
    f.field("description", &R::description);
    f.field("isWet", &R::is_wet);
  }
};

template <>
struct shell::JsonRecord<sim_bridge::SessionInfo> {
  using R = sim_bridge::SessionInfo;
  static constexpr std::string_view name = "SessionInfo";
  static constexpr void fields(auto& f) {
    f.field("sessionId", &R::session_id);
    f.field("sessionType", &R::session_type);
    f.field("sessionState", &R::session_state);
    // Track and weather are nested under their own keys, unlike the telemetry inside
    // `ExtendedTelemetry`, which is merged into its parent. Merging them would bring their keys,
    // such as the track's "name" and the weather's "pressure", up among the session's.
    f.field("track", &R::track);
    f.field("weather", &R::weather);
    f.field("timeRemaining", &R::time_remaining);
    f.field("lapsTotal", &R::laps_total);
    f.field("gameVersion", &R::game_version);
    f.field("carVersion", &R::car_version);
    f.field("lapsCompleted", &R::laps_completed);
    f.field("flag", &R::flag);
    f.field("carCount", &R::car_count);
    f.field("isActive", &R::is_active);
    f.field("incidentLimit", &R::incident_limit);
    // Kept apart from the plain fields: when unset, the record ends at "incidentLimit" and has no
    // "capturedAt" key at all. A reader has to test for the key's presence, where for the other
    // fields it tests for null.
    f.field_when_set("capturedAt", &R::captured_at);
  }
};

// ---- drivers and standings ------------------------------------------------------------------

template <>
struct shell::JsonRecord<sim_bridge::DriverCarInfo> {
  using R = sim_bridge::DriverCarInfo;
  static constexpr std::string_view name = "DriverCarInfo";
  static constexpr void fields(auto& f) {
    f.field("id", &R::id);
    f.field("name", &R::name);
    // `class` is a reserved word in C++, so the member has to be called `class_name`. The key is a
    // free string and can keep the short name, which is a valid property name in TypeScript.
    f.field("class", &R::class_name);
    f.field("classColor", &R::class_color);
    f.field("number", &R::number);
    f.field("numberColor", &R::number_color);
    f.field("teamColor", &R::team_color);
    f.field("isPaceCar", &R::is_pace_car);
  }
};

template <>
struct shell::JsonRecord<sim_bridge::DriverLicense> {
  using R = sim_bridge::DriverLicense;
  static constexpr std::string_view name = "DriverLicense";
  static constexpr void fields(auto& f) {
    // The rating, level and incident counts sit in an object of their own, so a driver without a
    // license can be written with one null in place of a null for each of these keys.
    f.field("level", &R::level);
    f.field("color", &R::color);
    f.field("safetyRating", &R::safety_rating);
    f.field("skillRating", &R::skill_rating);
    f.field("incidents", &R::incidents);
    f.field("incidentsMax", &R::incidents_max);
  }
};

template <>
struct shell::JsonRecord<sim_bridge::driver_meta::IRacing> {
  // Two C++ types are called `IRacing`, one in `driver_meta` and one in `extras`. Their names on
  // the page have to differ, so this one ends in DriverMeta and the other in Extras.
  static constexpr std::string_view name = "IRacingDriverMeta";
  // `tag` writes a fixed text and not a member, so the whole object is {"sim":"iRacing"}. There is
  // no alias `R` because no member is named.
  static constexpr void fields(auto& f) { f.tag("sim", "iRacing"); }
};

template <>
struct shell::JsonRecord<sim_bridge::driver_meta::AssettoCorsa> {
  static constexpr std::string_view name = "AssettoCorsaDriverMeta";
  // With no other key in the object, this text is all that tells it from the iRacing one.
  static constexpr void fields(auto& f) { f.tag("sim", "assettoCorsa"); }
};

template <>
struct shell::JsonRecord<sim_bridge::driver_meta::LeMansUltimate> {
  using R = sim_bridge::driver_meta::LeMansUltimate;
  static constexpr std::string_view name = "LeMansUltimateDriverMeta";
  static constexpr void fields(auto& f) {
    // The tag comes first and is a constant of the type, so it cannot disagree with the
    // alternative actually held. On the page, TypeScript can narrow the union by comparing "sim"
    // with this text.
    f.tag("sim", "leMansUltimate");
    f.field("vehicleName", &R::vehicle_name);
    f.field("vehFilename", &R::veh_filename);
  }
};

template <>
struct shell::JsonRecord<sim_bridge::driver_meta::RFactor2> {
  using R = sim_bridge::driver_meta::RFactor2;
  static constexpr std::string_view name = "RFactor2DriverMeta";
  static constexpr void fields(auto& f) {
    f.tag("sim", "rFactor2");
    // The Le Mans Ultimate record has a "vehicleName" too, so the presence of that key does not
    // identify the simulator. Only "sim" does.
    f.field("vehicleName", &R::vehicle_name);
  }
};

template <>
struct shell::JsonUnion<sim_bridge::DriverMeta> {
  // A union has a name but no field table: the alternative it holds writes its own record. A new
  // alternative therefore needs its own `JsonRecord`, with a "sim" text that no other alternative
  // of this union uses.
  static constexpr std::string_view name = "DriverMeta";
};

template <>
struct shell::JsonRecord<sim_bridge::DriverInfo> {
  using R = sim_bridge::DriverInfo;
  static constexpr std::string_view name = "DriverInfo";
  static constexpr void fields(auto& f) {
    f.field("id", &R::id);
    f.field("name", &R::name);
    f.field("carIdx", &R::car_idx);
    f.field("team", &R::team);
    // The car and the license become nested objects through their tables above, which keeps the
    // car's "id" and "name" from clashing with the driver's own at the top of this record.
    f.field("car", &R::car);
    f.field("license", &R::license);
    f.field("isPlayer", &R::is_player);
    f.field("isSpectator", &R::is_spectator);
    f.field("isAi", &R::is_ai);
    f.field("clubName", &R::club_name);
    // The shape of this value depends on the driver's simulator, so a reader checks its "sim"
    // before reading anything else from it.
    f.field("meta", &R::meta);
  }
};

template <>
struct shell::JsonRecord<sim_bridge::StandingEntry> {
  using R = sim_bridge::StandingEntry;
  static constexpr std::string_view name = "StandingEntry";
  static constexpr void fields(auto& f) {
    // An entry identifies the driver but carries no name or car details. A reader that wants to
    // show those has to find them in a driver record.
    f.field("driverId", &R::driver_id);
    f.field("carIdx", &R::car_idx);
    f.field("position", &R::position);
    f.field("positionInClass", &R::position_in_class);
    f.field("lap", &R::lap);
    f.field("lapsCompleted", &R::laps_completed);
    f.field("lastLapTime", &R::last_lap_time);
    f.field("bestLapTime", &R::best_lap_time);
    // JSON has no number for NaN or infinity, so a gap that is not finite has to be sent as null
    // for the text to stay valid. A reader that treats null as 0 would show that car level with
    // the leader.
    f.field("gapToLeader", &R::gap_to_leader);
    f.field("gapAhead", &R::gap_ahead);
    f.field("gapBehind", &R::gap_behind);
    f.field("estTime", &R::est_time);
    f.field("trackPct", &R::track_pct);
    f.field("speed", &R::speed);
    f.field("inPits", &R::in_pits);
    f.field("pitStops", &R::pit_stops);
    f.field("onTrack", &R::on_track);
    f.field("distanceDriven", &R::distance_driven);
    f.field("hasFinished", &R::has_finished);
    f.field("dnf", &R::dnf);
    f.field("dsq", &R::dsq);
    f.field("tireCompound", &R::tire_compound);
  }
};

template <>
struct shell::JsonRecord<sim_bridge::Standings> {
  using R = sim_bridge::Standings;
  static constexpr std::string_view name = "Standings";
  static constexpr void fields(auto& f) {
    // The drivers and their places go out as two members of one reply, so the page gets both from
    // the same call and does not have to match lists fetched at different moments.
    f.field("drivers", &R::drivers);
    f.field("standings", &R::standings);
    f.field("leaderIdx", &R::leader_idx);
    f.field("playerIdx", &R::player_idx);
    f.field("updatedAt", &R::updated_at);
  }
};

// ---- extras ---------------------------------------------------------------------------------

template <>
struct shell::JsonRecord<sim_bridge::extras::IRacing> {
  using R = sim_bridge::extras::IRacing;
  static constexpr std::string_view name = "IRacingExtras";
  static constexpr void fields(auto& f) {
    // The same text tags the iRacing driver record. That is no conflict, because a tag has to be
    // unique only among the alternatives of its own union.
    f.tag("sim", "iRacing");
    f.field("irating", &R::irating);
    f.field("safetyRating", &R::safety_rating);
    f.field("license", &R::license);
    f.field("subsessionId", &R::subsession_id);
    f.field("isOfficial", &R::is_official);
    f.field("fastRepairsRemaining", &R::fast_repairs_remaining);
    f.field("fastRepairsUsed", &R::fast_repairs_used);
    f.field("jokerTaken", &R::joker_taken);
    f.field("jokerRequired", &R::joker_required);
    f.field("tireChangeRequested", &R::tire_change_requested);
    f.field("fuelRequested", &R::fuel_requested);
    f.field("pitServiceFlags", &R::pit_service_flags);
    f.field("replayAvailable", &R::replay_available);
    // The replay keys carry a prefix because they share the object with unrelated fields.
    // `ReplayPosition` uses the shorter "frame", "speed" and "isPlaying", so code on the page that
    // reads one cannot read the other unchanged.
    f.field("replayFrame", &R::replay_frame);
    f.field("replayFrameCount", &R::replay_frame_count);
    f.field("replaySpeed", &R::replay_speed);
    f.field("replayPlaying", &R::replay_playing);
    f.field("cameraGroup", &R::camera_group);
    f.field("camera", &R::camera);
    f.field("cameraTargetIdx", &R::camera_target_idx);
    f.field("isReplay", &R::is_replay);
  }
};

template <>
struct shell::JsonRecord<sim_bridge::extras::AssettoCorsa> {
  using R = sim_bridge::extras::AssettoCorsa;
  static constexpr std::string_view name = "AssettoCorsaExtras";
  static constexpr void fields(auto& f) {
    f.tag("sim", "assettoCorsa");
    f.field("currentSector", &R::current_sector);
    f.field("lastSectorTime", &R::last_sector_time);
    f.field("splitTime", &R::split_time);
    f.field("sectorCount", &R::sector_count);
    f.field("penaltyTime", &R::penalty_time);
    f.field("penaltyDriveThrough", &R::penalty_drive_through);
    f.field("penaltyStopGo", &R::penalty_stop_go);
    f.field("penaltyCutting", &R::penalty_cutting);
    f.field("isValidLap", &R::is_valid_lap);
    // Written beside the separate penalty fields, not in place of them. The table passes each one
    // on as it stands and derives none from another.
    f.field("rawPenalty", &R::raw_penalty);
    f.field("numberOfTyresOut", &R::number_of_tyres_out);
    f.field("drsZones", &R::drs_zones);
    f.field("inDrsZone", &R::in_drs_zone);
    f.field("kersCharge", &R::kers_charge);
    f.field("kersMaxJoules", &R::kers_max_joules);
    f.field("sessionBestTime", &R::session_best_time);
    f.field("setupName", &R::setup_name);
    f.field("setupFilePath", &R::setup_file_path);
    f.field("isOnline", &R::is_online);
    f.field("serverName", &R::server_name);
    f.field("isReplay", &R::is_replay);
  }
};

template <>
struct shell::JsonRecord<sim_bridge::extras::Acc> {
  using R = sim_bridge::extras::Acc;
  static constexpr std::string_view name = "AccExtras";
  static constexpr void fields(auto& f) {
    // A simulator of its own in this union, with a tag distinct from "assettoCorsa". The driver
    // records above have no counterpart tagged "acc".
    f.tag("sim", "acc");
    f.field("stintTime", &R::stint_time);
    f.field("maxStintTime", &R::max_stint_time);
    f.field("driverStintCount", &R::driver_stint_count);
    f.field("totalDrivingTime", &R::total_driving_time);
    f.field("maxDrivingTime", &R::max_driving_time);
    f.field("rainIntensity", &R::rain_intensity);
    f.field("rainIntensity10m", &R::rain_intensity_10m);
    f.field("rainIntensity30m", &R::rain_intensity_30m);
    // "tcLevel", "absLevel" and "brakeBias" are also keys of `ExtendedTelemetry`. The two records
    // are filled and sent separately, so a change to the meaning or type of one has to be made in
    // the other by hand.
    f.field("tcLevel", &R::tc_level);
    f.field("tc2Level", &R::tc2_level);
    f.field("absLevel", &R::abs_level);
    f.field("engineMap", &R::engine_map);
    f.field("brakeBias", &R::brake_bias);
    f.field("isValidLap", &R::is_valid_lap);
    f.field("mandatoryPitDone", &R::mandatory_pit_done);
    f.field("driverSwapDone", &R::driver_swap_done);
  }
};

template <>
struct shell::JsonRecord<sim_bridge::extras::RFactor2> {
  using R = sim_bridge::extras::RFactor2;
  static constexpr std::string_view name = "RFactor2Extras";
  static constexpr void fields(auto& f) {
    f.tag("sim", "rFactor2");
    f.field("currentSector", &R::current_sector);
    // Times and bests are flat, numbered keys, one per sector. A fourth sector would need new
    // members and new lines here; the count does not grow with the data.
    f.field("sector1Time", &R::sector1_time);
    f.field("sector2Time", &R::sector2_time);
    f.field("sector3Time", &R::sector3_time);
    f.field("sector1Best", &R::sector1_best);
    f.field("sector2Best", &R::sector2_best);
    f.field("sector3Best", &R::sector3_best);
    f.field("antiStallActive", &R::anti_stall_active);
    f.field("pushToPassAvailable", &R::push_to_pass_available);
    f.field("pushToPassActive", &R::push_to_pass_active);
    f.field("pushToPassCount", &R::push_to_pass_count);
    f.field("energyMode", &R::energy_mode);
    f.field("powerRestriction", &R::power_restriction);
    f.field("setupName", &R::setup_name);
    f.field("setupFilePath", &R::setup_file_path);
    f.field("isReplay", &R::is_replay);
  }
};

// The entries in the map's order.
template <>
struct shell::JsonRecord<sim_bridge::extras::Generic> {
  using R = sim_bridge::extras::Generic;
  static constexpr std::string_view name = "GenericExtras";
  static constexpr void fields(auto& f) {
    f.tag("sim", "generic");
    // The map stays under its own key instead of being spread into the object. Its keys are not
    // known in advance, and an entry called "sim" would otherwise collide with the tag; here it is
    // simply "data.sim".
    f.field("data", &R::data);
  }
};

template <>
struct shell::JsonUnion<sim_bridge::SimExtras> {
  // Its tags are not the same set as the driver records': "acc" and "generic" occur only here,
  // "leMansUltimate" only there. Code that picks extras by a driver's "sim" text has to allow for
  // no match.
  static constexpr std::string_view name = "SimExtras";
};

// ---- replay and camera ----------------------------------------------------------------------

template <>
struct shell::JsonRecord<sim_bridge::ReplayPosition> {
  using R = sim_bridge::ReplayPosition;
  static constexpr std::string_view name = "ReplayPosition";
  static constexpr void fields(auto& f) {
    f.field("frame", &R::frame);
    f.field("totalFrames", &R::total_frames);
    f.field("sessionTime", &R::session_time);
    f.field("speed", &R::speed);
    f.field("isPlaying", &R::is_playing);
  }
};

template <>
struct shell::JsonRecord<sim_bridge::CameraEntry> {
  using R = sim_bridge::CameraEntry;
  // Reaches the page's types only through the record that holds it, as it is not in `ReplyRecords`
  // itself.
  static constexpr std::string_view name = "CameraEntry";
  static constexpr void fields(auto& f) {
    f.field("id", &R::id);
    f.field("name", &R::name);
  }
};

template <>
struct shell::JsonRecord<sim_bridge::CameraGroup> {
  using R = sim_bridge::CameraGroup;
  static constexpr std::string_view name = "CameraGroup";
  // The query for camera groups returns a list, and `to_json` accepts one, so that reply is an
  // array of these objects with no wrapper around it.
  static constexpr void fields(auto& f) {
    f.field("id", &R::id);
    f.field("name", &R::name);
    f.field("cameras", &R::cameras);
  }
};

template <>
struct shell::JsonRecord<sim_bridge::CurrentCamera> {
  using R = sim_bridge::CurrentCamera;
  static constexpr std::string_view name = "CurrentCamera";
  // Ids and names are sent together, so a reader can show the current camera without first asking
  // for the list of groups.
  static constexpr void fields(auto& f) {
    f.field("groupId", &R::group_id);
    f.field("cameraId", &R::camera_id);
    f.field("targetIdx", &R::target_idx);
    f.field("groupName", &R::group_name);
    f.field("cameraName", &R::camera_name);
  }
};
