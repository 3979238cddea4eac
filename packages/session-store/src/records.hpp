// The store's records: how the page's JSON is read into them and how replies are written.
#pragma once

#include "enums.hpp"

#include "shell/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace session_store {

using shell::json;

struct DrivingSession {
  std::string id;
  Simulator simulator = Simulator::unknown;
  std::string track_name;
  std::optional<std::string> track_config;
  std::optional<double> track_length;  // metres
  std::optional<std::string> car_name;
  std::optional<std::string> car_class;
  SessionType session_type = SessionType::unknown;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> archived_at;
  std::string source;
  std::optional<std::string> metadata;
};

struct LapRecord {
  std::string id;
  std::string session_id;
  std::int32_t lap_number = 0;
  std::optional<double> lap_time;  // seconds, as the caller sends them
  std::optional<double> sector1;
  std::optional<double> sector2;
  std::optional<double> sector3;
  bool is_valid = true;
  std::optional<std::int32_t> position;
  std::optional<std::int32_t> class_position;
  std::optional<double> fuel_used;
  std::optional<std::string> tire_compound;
  bool pitted = false;
  std::optional<std::string> completed_at;
  std::optional<std::string> metadata;
};

struct Driver {
  std::string id;
  std::string name;
  std::optional<std::string> platform_id;
  Simulator simulator = Simulator::unknown;
  DriverTag tag = DriverTag::unknown;
  std::optional<std::string> notes;
  std::int32_t races_together = 0;
  std::int32_t incident_count = 0;
  std::string first_seen;
  std::string last_seen;
  std::optional<std::string> metadata;
};

struct SessionDriver {
  std::string id;
  std::string session_id;
  std::string driver_id;
  std::string driver_name;
  std::optional<std::int32_t> start_position;
  std::optional<std::int32_t> finish_position;
  std::optional<std::string> car_name;
  std::optional<std::int32_t> rating;
  std::optional<double> safety_rating;
};

struct Incident {
  std::string id;
  std::string session_id;
  std::string driver_id;
  std::optional<std::int32_t> lap_number;
  std::optional<std::string> location;
  IncidentSeverity severity = IncidentSeverity::minor;
  bool their_fault = false;
  std::optional<std::string> description;
  std::string recorded_at;
};

struct DeviceSession {
  std::string id;
  std::string device_id;
  std::string device_name;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> driving_session_id;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::int64_t total_events = 0;
  double peak_rate = 0;
  std::optional<std::string> profile_id;
  std::string source;
};

struct InputAnalytics {
  std::string id;
  std::string device_session_id;
  std::string axis_name;
  std::int32_t bucket_count = 0;
  std::vector<std::int64_t> histogram;
  std::int64_t sample_count = 0;
  double min_value = 0;
  double max_value = 0;
  double avg_value = 0;
  double smoothness = 0;
  double peak_frequency = 0;
};

struct SessionFilter {
  std::optional<Simulator> simulator;
  std::optional<std::string> track_name;
  std::optional<std::string> car_name;
  std::optional<SessionType> session_type;
  std::optional<std::string> source;
  std::optional<std::string> after;
  std::optional<std::string> before;
  std::optional<bool> include_archived;
  std::optional<bool> archived_only;
  std::optional<std::int32_t> limit;
  std::optional<std::int32_t> offset;
  // Only the sessions that were never ended (those a tracking run left open).
  std::optional<bool> open_only;
};

struct DriverFilter {
  std::optional<DriverTag> tag;
  std::optional<Simulator> simulator;
  std::optional<std::string> name_search;
  std::optional<bool> has_incidents;
  std::optional<std::int32_t> min_races;
  std::optional<std::string> sort_by;
  bool sort_desc = false;
  std::optional<std::int32_t> limit;
  std::optional<std::int32_t> offset;
};

// A session list row: the session with its lap count and best valid lap.
struct SessionSummary {
  DrivingSession session;
  std::int32_t lap_count = 0;
  std::optional<double> best_lap;
};

// A real as a reply writes it: absent or not finite is null.
json real_json(std::optional<double> value);

json to_json(const DrivingSession& s);
json to_json(const LapRecord& l);
json to_json(const Driver& d);
json to_json(const SessionDriver& d);
json to_json(const Incident& i);
json to_json(const DeviceSession& d);
json to_json(const InputAnalytics& a);
json to_json(const SessionSummary& s);

template <class T>
json to_json(const std::optional<T>& value) {
  return value ? to_json(*value) : json(nullptr);
}

template <class T>
json to_json(const std::vector<T>& items) {
  json out = json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace session_store

#define SESSION_STORE_READABLE(T)                                            \
  template <>                                                                \
  struct shell::Readable<session_store::T> {                                 \
    static std::expected<session_store::T, std::string> read(const json& v); \
  }

SESSION_STORE_READABLE(DrivingSession);
SESSION_STORE_READABLE(LapRecord);
SESSION_STORE_READABLE(Driver);
SESSION_STORE_READABLE(SessionDriver);
SESSION_STORE_READABLE(Incident);
SESSION_STORE_READABLE(DeviceSession);
SESSION_STORE_READABLE(InputAnalytics);
SESSION_STORE_READABLE(SessionFilter);
SESSION_STORE_READABLE(DriverFilter);

#undef SESSION_STORE_READABLE
