#include "records.hpp"

namespace session_store {
namespace {

using shell::Presence;
using shell::Record;
constexpr auto kOptional = Presence::optional;
// The positional (array) form needs every position, optional ones included (null for none).
constexpr auto kAllPositions = shell::Positions::all_required;

json text_json(const std::optional<std::string>& value) { return shell::json_or_null(value); }

template <class I>
json int_json(const std::optional<I>& value) {
  return shell::json_or_null(value);
}

}  // namespace

json real_json(std::optional<double> value) { return shell::json_double(value); }

json to_json(const DrivingSession& s) {
  json j = json::object();
  j["id"] = s.id;
  j["simulator"] = json_name(s.simulator);
  j["trackName"] = s.track_name;
  j["trackConfig"] = text_json(s.track_config);
  j["trackLength"] = real_json(s.track_length);
  j["carName"] = text_json(s.car_name);
  j["carClass"] = text_json(s.car_class);
  j["sessionType"] = json_name(s.session_type);
  j["startedAt"] = s.started_at;
  j["endedAt"] = text_json(s.ended_at);
  j["archivedAt"] = text_json(s.archived_at);
  j["source"] = s.source;
  j["metadata"] = text_json(s.metadata);
  return j;
}

json to_json(const SessionSummary& s) {
  json j = to_json(s.session);
  j["lapCount"] = s.lap_count;
  j["bestLap"] = real_json(s.best_lap);
  return j;
}

json to_json(const LapRecord& l) {
  json j = json::object();
  j["id"] = l.id;
  j["sessionId"] = l.session_id;
  j["lapNumber"] = l.lap_number;
  j["lapTime"] = real_json(l.lap_time);
  j["sector1"] = real_json(l.sector1);
  j["sector2"] = real_json(l.sector2);
  j["sector3"] = real_json(l.sector3);
  j["isValid"] = l.is_valid;
  j["position"] = int_json(l.position);
  j["classPosition"] = int_json(l.class_position);
  j["fuelUsed"] = real_json(l.fuel_used);
  j["tireCompound"] = text_json(l.tire_compound);
  j["pitted"] = l.pitted;
  j["completedAt"] = text_json(l.completed_at);
  j["metadata"] = text_json(l.metadata);
  return j;
}

json to_json(const Driver& d) {
  json j = json::object();
  j["id"] = d.id;
  j["name"] = d.name;
  j["platformId"] = text_json(d.platform_id);
  j["simulator"] = json_name(d.simulator);
  j["tag"] = json_name(d.tag);
  j["notes"] = text_json(d.notes);
  j["racesTogether"] = d.races_together;
  j["incidentCount"] = d.incident_count;
  j["firstSeen"] = d.first_seen;
  j["lastSeen"] = d.last_seen;
  j["metadata"] = text_json(d.metadata);
  return j;
}

json to_json(const SessionDriver& d) {
  json j = json::object();
  j["id"] = d.id;
  j["sessionId"] = d.session_id;
  j["driverId"] = d.driver_id;
  j["driverName"] = d.driver_name;
  j["startPosition"] = int_json(d.start_position);
  j["finishPosition"] = int_json(d.finish_position);
  j["carName"] = text_json(d.car_name);
  j["rating"] = int_json(d.rating);
  j["safetyRating"] = real_json(d.safety_rating);
  return j;
}

json to_json(const Incident& i) {
  json j = json::object();
  j["id"] = i.id;
  j["sessionId"] = i.session_id;
  j["driverId"] = i.driver_id;
  j["lapNumber"] = int_json(i.lap_number);
  j["location"] = text_json(i.location);
  j["severity"] = json_name(i.severity);
  j["theirFault"] = i.their_fault;
  j["description"] = text_json(i.description);
  j["recordedAt"] = i.recorded_at;
  return j;
}

json to_json(const DeviceSession& d) {
  json j = json::object();
  j["id"] = d.id;
  j["deviceId"] = d.device_id;
  j["deviceName"] = d.device_name;
  j["vendorId"] = d.vendor_id;
  j["productId"] = d.product_id;
  j["drivingSessionId"] = text_json(d.driving_session_id);
  j["startedAt"] = d.started_at;
  j["endedAt"] = text_json(d.ended_at);
  j["totalEvents"] = d.total_events;
  j["peakRate"] = real_json(d.peak_rate);
  j["profileId"] = text_json(d.profile_id);
  j["source"] = d.source;
  return j;
}

json to_json(const InputAnalytics& a) {
  json j = json::object();
  j["id"] = a.id;
  j["deviceSessionId"] = a.device_session_id;
  j["axisName"] = a.axis_name;
  j["bucketCount"] = a.bucket_count;
  j["histogram"] = a.histogram;
  j["sampleCount"] = a.sample_count;
  j["minValue"] = real_json(a.min_value);
  j["maxValue"] = real_json(a.max_value);
  j["avgValue"] = real_json(a.avg_value);
  j["smoothness"] = real_json(a.smoothness);
  j["peakFrequency"] = real_json(a.peak_frequency);
  return j;
}

}  // namespace session_store

using namespace session_store;

std::expected<DrivingSession, std::string> shell::Readable<DrivingSession>::read(const json& v) {
  static const auto record = Record<DrivingSession>("DrivingSession", kAllPositions)
                                 .field("id", &DrivingSession::id)
                                 .field("simulator", &DrivingSession::simulator)
                                 .field("trackName", &DrivingSession::track_name)
                                 .field("trackConfig", &DrivingSession::track_config, kOptional)
                                 .field("trackLength", &DrivingSession::track_length, kOptional)
                                 .field("carName", &DrivingSession::car_name, kOptional)
                                 .field("carClass", &DrivingSession::car_class, kOptional)
                                 .field("sessionType", &DrivingSession::session_type)
                                 .field("startedAt", &DrivingSession::started_at)
                                 .field("endedAt", &DrivingSession::ended_at, kOptional)
                                 .field("archivedAt", &DrivingSession::archived_at, kOptional)
                                 .field("source", &DrivingSession::source)
                                 .field("metadata", &DrivingSession::metadata, kOptional);
  return record.read(v);
}

std::expected<LapRecord, std::string> shell::Readable<LapRecord>::read(const json& v) {
  static const auto record = Record<LapRecord>("LapRecord", kAllPositions)
                                 .field("id", &LapRecord::id)
                                 .field("sessionId", &LapRecord::session_id)
                                 .field("lapNumber", &LapRecord::lap_number)
                                 .field("lapTime", &LapRecord::lap_time, kOptional)
                                 .field("sector1", &LapRecord::sector1, kOptional)
                                 .field("sector2", &LapRecord::sector2, kOptional)
                                 .field("sector3", &LapRecord::sector3, kOptional)
                                 .field("isValid", &LapRecord::is_valid)
                                 .field("position", &LapRecord::position, kOptional)
                                 .field("classPosition", &LapRecord::class_position, kOptional)
                                 .field("fuelUsed", &LapRecord::fuel_used, kOptional)
                                 .field("tireCompound", &LapRecord::tire_compound, kOptional)
                                 .field("pitted", &LapRecord::pitted)
                                 .field("completedAt", &LapRecord::completed_at, kOptional)
                                 .field("metadata", &LapRecord::metadata, kOptional);
  return record.read(v);
}

std::expected<Driver, std::string> shell::Readable<Driver>::read(const json& v) {
  static const auto record = Record<Driver>("Driver", kAllPositions)
                                 .field("id", &Driver::id)
                                 .field("name", &Driver::name)
                                 .field("platformId", &Driver::platform_id, kOptional)
                                 .field("simulator", &Driver::simulator)
                                 .field("tag", &Driver::tag)
                                 .field("notes", &Driver::notes, kOptional)
                                 .field("racesTogether", &Driver::races_together)
                                 .field("incidentCount", &Driver::incident_count)
                                 .field("firstSeen", &Driver::first_seen)
                                 .field("lastSeen", &Driver::last_seen)
                                 .field("metadata", &Driver::metadata, kOptional);
  return record.read(v);
}

std::expected<SessionDriver, std::string> shell::Readable<SessionDriver>::read(const json& v) {
  static const auto record = Record<SessionDriver>("SessionDriver", kAllPositions)
                                 .field("id", &SessionDriver::id)
                                 .field("sessionId", &SessionDriver::session_id)
                                 .field("driverId", &SessionDriver::driver_id)
                                 .field("driverName", &SessionDriver::driver_name)
                                 .field("startPosition", &SessionDriver::start_position, kOptional)
                                 .field("finishPosition", &SessionDriver::finish_position, kOptional)
                                 .field("carName", &SessionDriver::car_name, kOptional)
                                 .field("rating", &SessionDriver::rating, kOptional)
                                 .field("safetyRating", &SessionDriver::safety_rating, kOptional);
  return record.read(v);
}

std::expected<Incident, std::string> shell::Readable<Incident>::read(const json& v) {
  static const auto record = Record<Incident>("Incident", kAllPositions)
                                 .field("id", &Incident::id)
                                 .field("sessionId", &Incident::session_id)
                                 .field("driverId", &Incident::driver_id)
                                 .field("lapNumber", &Incident::lap_number, kOptional)
                                 .field("location", &Incident::location, kOptional)
                                 .field("severity", &Incident::severity)
                                 .field("theirFault", &Incident::their_fault)
                                 .field("description", &Incident::description, kOptional)
                                 .field("recordedAt", &Incident::recorded_at);
  return record.read(v);
}

std::expected<DeviceSession, std::string> shell::Readable<DeviceSession>::read(const json& v) {
  static const auto record = Record<DeviceSession>("DeviceSession", kAllPositions)
                                 .field("id", &DeviceSession::id)
                                 .field("deviceId", &DeviceSession::device_id)
                                 .field("deviceName", &DeviceSession::device_name)
                                 .field("vendorId", &DeviceSession::vendor_id)
                                 .field("productId", &DeviceSession::product_id)
                                 .field("drivingSessionId", &DeviceSession::driving_session_id, kOptional)
                                 .field("startedAt", &DeviceSession::started_at)
                                 .field("endedAt", &DeviceSession::ended_at, kOptional)
                                 .field("totalEvents", &DeviceSession::total_events)
                                 .field("peakRate", &DeviceSession::peak_rate)
                                 .field("profileId", &DeviceSession::profile_id, kOptional)
                                 .field("source", &DeviceSession::source);
  return record.read(v);
}

std::expected<InputAnalytics, std::string> shell::Readable<InputAnalytics>::read(const json& v) {
  static const auto record = Record<InputAnalytics>("InputAnalytics", kAllPositions)
                                 .field("id", &InputAnalytics::id)
                                 .field("deviceSessionId", &InputAnalytics::device_session_id)
                                 .field("axisName", &InputAnalytics::axis_name)
                                 .field("bucketCount", &InputAnalytics::bucket_count)
                                 .field("histogram", &InputAnalytics::histogram)
                                 .field("sampleCount", &InputAnalytics::sample_count)
                                 .field("minValue", &InputAnalytics::min_value)
                                 .field("maxValue", &InputAnalytics::max_value)
                                 .field("avgValue", &InputAnalytics::avg_value)
                                 .field("smoothness", &InputAnalytics::smoothness)
                                 .field("peakFrequency", &InputAnalytics::peak_frequency);
  return record.read(v);
}

std::expected<SessionFilter, std::string> shell::Readable<SessionFilter>::read(const json& v) {
  static const auto record = Record<SessionFilter>("SessionFilter", kAllPositions)
                                 .field("simulator", &SessionFilter::simulator, kOptional)
                                 .field("trackName", &SessionFilter::track_name, kOptional)
                                 .field("carName", &SessionFilter::car_name, kOptional)
                                 .field("sessionType", &SessionFilter::session_type, kOptional)
                                 .field("source", &SessionFilter::source, kOptional)
                                 .field("after", &SessionFilter::after, kOptional)
                                 .field("before", &SessionFilter::before, kOptional)
                                 .field("includeArchived", &SessionFilter::include_archived, kOptional)
                                 .field("archivedOnly", &SessionFilter::archived_only, kOptional)
                                 .field("limit", &SessionFilter::limit, kOptional)
                                 .field("offset", &SessionFilter::offset, kOptional)
                                 .field("openOnly", &SessionFilter::open_only, kOptional);
  return record.read(v);
}

std::expected<DriverFilter, std::string> shell::Readable<DriverFilter>::read(const json& v) {
  static const auto record = Record<DriverFilter>("DriverFilter", kAllPositions)
                                 .field("tag", &DriverFilter::tag, kOptional)
                                 .field("simulator", &DriverFilter::simulator, kOptional)
                                 .field("nameSearch", &DriverFilter::name_search, kOptional)
                                 .field("hasIncidents", &DriverFilter::has_incidents, kOptional)
                                 .field("minRaces", &DriverFilter::min_races, kOptional)
                                 .field("sortBy", &DriverFilter::sort_by, kOptional)
                                 .field("sortDesc", &DriverFilter::sort_desc)
                                 .field("limit", &DriverFilter::limit, kOptional)
                                 .field("offset", &DriverFilter::offset, kOptional);
  return record.read(v);
}
