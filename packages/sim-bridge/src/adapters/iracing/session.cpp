// SessionInfo and the iRacing extras from one snapshot.
#include <array>
#include <utility>

#include "adapters/iracing/records.hpp"

namespace sim_bridge::iracing {

using namespace dashvane::iracing;

namespace {

// Degrees in one radian, 180 divided by pi.
constexpr float kRadToDeg = 57.29578f;
// iRacing's markers of a session without a lap or time limit.
constexpr std::int32_t kUnlimitedLaps = 32767;
// Seven days of 86400 seconds.
constexpr double kUnlimitedTime = 604800.0;  // s, a week
// "TrackWetness": 0 unknown, 1 dry, 2 mostly dry, 3 very lightly wet, 4 lightly wet,
// 5 moderately wet, 6 very wet, 7 extremely wet.
constexpr std::int32_t kDry = 1;
// The first wetness level that counts as wet; dry and mostly dry stay below it.
constexpr std::int32_t kVeryLightlyWet = 3;
constexpr std::int32_t kExtremelyWet = 7;

std::string ascii_lower(std::string_view text) {
  // The names tested for are ASCII; no other character lower-cases into one of them.
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Copies the text into an owned string and keeps a missing value apart from an empty one.
std::optional<std::string> text_of(YamlRef value) {
  if (auto t = value.text()) return std::string(*t);
  return std::nullopt;
}

TrackInfo track_from(const IRacingSnapshot& s) {
  YamlRef weekend = s.session()["WeekendInfo"];
  TrackInfo track;
  if (auto id = weekend["TrackID"].integer()) track.id = std::to_string(*id);
  track.name = text_of(weekend["TrackDisplayName"]).value_or("");
  track.config = text_of(weekend["TrackConfigName"]);
  // A track with a configuration shows as "name - configuration", one without shows its name
  // alone.
  track.display_name = track.config ? track.name + " - " + *track.config : track.name;
  auto length_text = weekend["TrackLength"].text();
  // Both a missing length and one that does not parse end as 0 metres.
  track.length = track_length_metres(length_text.value_or("0.00 km")).value_or(0.0f);
  track.city = text_of(weekend["TrackCity"]);
  track.country = text_of(weekend["TrackCountry"]);
  return track;
}

WeatherInfo weather_from(const IRacingSnapshot& s) {
  WeatherInfo w;
  // Each reading has its own fallback, already in the record's unit, so a missing variable still
  // gives a usable value.
  w.ambient_temp = read_var_f32(s, "AirTemp").value_or(25.0f);
  w.track_temp = read_var_f32(s, "TrackTempCrew").value_or(30.0f);
  w.wind_speed = read_var_f32(s, "WindVel").value_or(0.0f);
  // The variable is in radians: 3.14159 becomes about 180 degrees.
  w.wind_direction = read_var_f32(s, "WindDir").value_or(0.0f) * kRadToDeg;
  auto humidity = read_var_f32(s, "RelativeHumidity");
  // The variable is a fraction, the record a percentage: 0.55 becomes 55. The fallback of 50 must
  // stay outside the multiplication.
  w.humidity = humidity ? *humidity * 100.0f : 50.0f;
  auto pressure = read_var_f32(s, "AirPressure");
  // Pascals become hectopascals: 101325 gives 1013.25.
  w.pressure = pressure ? *pressure / 100.0f : 1013.0f;
  w.air_density = read_var_f32(s, "AirDensity");
  w.fog = read_var_f32(s, "FogLevel").value_or(0.0f);
  w.rain = read_var_f32(s, "Precipitation").value_or(0.0f);
  const std::int32_t wetness = read_var_i32(s, "TrackWetness").value_or(0);
  const bool known = wetness >= kDry && wetness <= kExtremelyWet;
  // Maps levels 1 to 7 evenly onto 0 to 1, so level 3 gives (3 - 1) / (7 - 1), about 0.33. Unknown
  // or out-of-range levels give 0 and never count as wet.
  w.track_wetness = known ? static_cast<float>(wetness - kDry) / static_cast<float>(kExtremelyWet - kDry) : 0.0f;
  w.is_wet = known && wetness >= kVeryLightlyWet;
  return w;
}

SimSessionType session_type_from(const IRacingSnapshot& s) {
  std::int32_t num = read_var_i32(s, "SessionNum").value_or(0);
  // A negative number must stop here, since the cast below would turn it into a huge list index.
  if (num < 0) return SimSessionType::Unknown;
  auto name = s.session()["SessionInfo"]["Sessions"][static_cast<std::size_t>(num)]["SessionName"].text();
  return name ? session_type_of(*name) : SimSessionType::Unknown;
}

}  // namespace

SimSessionType session_type_of(std::string_view session_name) {
  // The order decides, because the first text found anywhere in the name wins: "Lone Qualify"
  // contains both "qualify" and "lone" and becomes Qualify. A new entry has to stand before any
  // more general text that its names also contain.
  static constexpr std::array<std::pair<std::string_view, SimSessionType>, 12> kKinds{{
      {"race", SimSessionType::Race},
      {"qualify", SimSessionType::Qualify},
      {"qual", SimSessionType::Qualify},
      {"practice", SimSessionType::Practice},
      {"open", SimSessionType::Practice},
      {"warmup", SimSessionType::Warmup},
      {"warm", SimSessionType::Warmup},
      {"time trial", SimSessionType::TimeTrial},
      {"timetrial", SimSessionType::TimeTrial},
      {"lone", SimSessionType::LonePractice},
      {"offline", SimSessionType::OfflineTesting},
      {"testing", SimSessionType::OfflineTesting},
  }};
  std::string lower = ascii_lower(session_name);
  for (const auto& [text, kind] : kKinds) {
    if (lower.find(text) != std::string::npos) return kind;
  }
  return SimSessionType::Unknown;
}

SessionFlag session_flag_of(std::uint32_t flags) {
  // iRacing's bits, the most telling first; the others ("ten to go", "one lap to green", "green
  // held", "debris", ...) are no flag of the record's.
  static constexpr std::array<std::pair<std::uint32_t, SessionFlag>, 14> kBits{{
      {0x00000001, SessionFlag::Checkered},
      {0x00000010, SessionFlag::Red},
      {0x00008000, SessionFlag::FullCourseYellow},  // caution waving
      {0x00004000, SessionFlag::FullCourseYellow},  // caution
      {0x00000100, SessionFlag::YellowWaving},
      {0x00000008, SessionFlag::Yellow},
      {0x00000004, SessionFlag::Green},
      {0x00000002, SessionFlag::White},
      {0x00000020, SessionFlag::Blue},
      {0x00010000, SessionFlag::Black},
      {0x80000000, SessionFlag::StartGo},
      {0x40000000, SessionFlag::StartSet},
      {0x20000000, SessionFlag::StartReady},
      {0x10000000, SessionFlag::StartHidden},
  }};
  // One flag is reported even when several bits are set: 0x00004004, caution with green, gives
  // FullCourseYellow because the caution entries stand before green.
  for (const auto& [bit, flag] : kBits) {
    if (flags & bit) return flag;
  }
  return SessionFlag::None;
}

SessionInfo empty_session() {
  SessionInfo info;
  info.weather = WeatherInfo{};
  return info;
}

SessionInfo session_from(const IRacingSnapshot& s) {
  SessionInfo info;
  info.session_type = session_type_from(s);
  std::int32_t state = read_var_i32(s, "SessionState").value_or(0);
  // The range check comes before the cast, so that only states 0 to 6 become enum values; others
  // turn into Invalid.
  info.session_state = state >= 0 && state <= 6 ? static_cast<SimSessionState>(state) : SimSessionState::Invalid;
  info.track = track_from(s);
  info.weather = weather_from(s);
  info.time_remaining = read_var_f64(s, "SessionTimeRemain");
  // An empty optional compares less than any number, so a missing time passes this test untouched,
  // while an unlimited session loses its time and reads as having none.
  if (info.time_remaining >= kUnlimitedTime) info.time_remaining.reset();
  info.laps_total = read_var_i32(s, "SessionLapsTotal");
  // The same comparison drops the lap marker: 32767 laps becomes no total, 30 stays 30.
  if (info.laps_total >= kUnlimitedLaps) info.laps_total.reset();
  info.laps_completed = read_var_i32(s, "LapCompleted").value_or(0);
  // The variable is read as signed, and the cast keeps its bit pattern, so the highest bit,
  // StartGo, can still be tested.
  info.flag = session_flag_of(static_cast<std::uint32_t>(read_var_i32(s, "SessionFlags").value_or(0)));
  // iRacing publishes "IsOnTrack" as a bool: false in the garage, whatever the session's state.
  auto on_track = read_var_flags(s, "IsOnTrack");
  // The list is checked for being empty before front() is called. Without a usable value, the
  // session counts as active only while its state is Racing.
  info.is_active = on_track && !on_track->empty() ? on_track->front() : info.session_state == SimSessionState::Racing;
  info.incident_limit = parse_incident_limit(s.session()["WeekendInfo"]["WeekendOptions"]["IncidentLimit"]);
  return info;
}

extras::IRacing extras_from(const IRacingSimState& state) {
  extras::IRacing e;
  // The id stays unset until a first snapshot exists. The replay and camera fields below come from
  // the shared state instead, so they also show what a command has just set.
  if (state.snapshot) e.subsession_id = state.snapshot->session()["WeekendInfo"]["SubSessionID"].integer();
  e.replay_available = true;
  e.replay_frame = state.replay_frame;
  e.replay_frame_count = state.replay_frame_end;
  e.replay_speed = state.replay_speed;
  e.replay_playing = state.replay_playing;
  e.camera_group = state.camera_group;
  e.camera = state.camera_number;
  e.camera_target_idx = state.camera_car_idx;
  e.is_replay = state.is_replay;
  return e;
}

}  // namespace sim_bridge::iracing
