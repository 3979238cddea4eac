// The store's records: how the page's JSON is read into them and how replies are written.
#pragma once

#include "enums.hpp"

#include "shell/json.hpp"
#include "shell/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace session_store {

using shell::json;

// Members stand in the order of the first 13 columns of the session list's query, indexes 0 to 12.
// The list mapper reads its lap count at index 13 straight after them, so a column added for a new
// member here also moves that index.
struct DrivingSession {
  std::string id;
  // The default is spelled out because the enum's zero value is iracing: a value-initialised
  // record would otherwise claim a real simulator. The same holds for session_type, whose zero
  // value is practice.
  Simulator simulator = Simulator::unknown;
  std::string track_name;
  std::optional<std::string> track_config;
  std::optional<double> track_length;  // metres
  std::optional<std::string> car_name;
  std::optional<std::string> car_class;
  SessionType session_type = SessionType::unknown;
  // Text, not a parsed time. The session list orders by the instant it names; a text that gives no
  // instant sorts after those that do, and is compared with the filter's bounds as plain text.
  std::string started_at;
  // Empty while the session is open; SessionFilter::open_only selects on exactly that.
  std::optional<std::string> ended_at;
  // Set once the session is archived. The list leaves such a session out unless the filter asks
  // for archived ones.
  std::optional<std::string> archived_at;
  std::string source;
  std::optional<std::string> metadata;
};

// The lap's session_id ties it to its session: the session list counts laps and finds the best
// time through it.
struct LapRecord {
  std::string id;
  std::string session_id;
  std::int32_t lap_number = 0;
  // May be absent. Such a lap still adds to SessionSummary::lap_count but cannot become best_lap,
  // since SQL's MIN skips nulls.
  std::optional<double> lap_time;  // seconds, as the caller sends them
  std::optional<double> sector1;
  std::optional<double> sector2;
  std::optional<double> sector3;
  // A lap counts as valid unless marked otherwise. An invalid one is kept and counted, but is
  // passed over for the best lap.
  bool is_valid = true;
  std::optional<std::int32_t> position;
  std::optional<std::int32_t> class_position;
  std::optional<double> fuel_used;
  std::optional<std::string> tire_compound;
  bool pitted = false;
  std::optional<std::string> completed_at;
  std::optional<std::string> metadata;
};

// The driver list filters and sorts on these values. first_seen and last_seen are texts that sort
// by the instant they name, then by the text itself, then by id, so the order of equal times is
// fixed.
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

// One driver's part in one session. Both places are optional because the entry can exist before
// they are known; SessionDriverFinish carries the finishing place afterwards.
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

// A session driver's finishing place, set once the driver has finished (and again when the place
// is corrected).
struct SessionDriverFinish {
  std::string id;  // of the session driver
  // Not optional, unlike SessionDriver::finish_position, so this record can set or correct a place
  // but cannot express clearing it.
  std::int32_t finish_position = 0;
};

struct Incident {
  std::string id;
  std::string session_id;
  std::string driver_id;
  std::optional<std::int32_t> lap_number;
  std::optional<std::string> location;
  // Minor is also what parse_incident_severity gives for a stored text it does not know, so the
  // two defaults agree. A JSON name that is unknown is refused instead.
  IncidentSeverity severity = IncidentSeverity::minor;
  bool their_fault = false;
  std::optional<std::string> description;
  std::string recorded_at;
};

// driving_session_id is optional: a device can be recorded without a driving session to attach it
// to.
struct DeviceSession {
  std::string id;
  std::string device_id;
  std::string device_name;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> driving_session_id;
  std::string started_at;
  std::optional<std::string> ended_at;
  // 64 bits because input events add up quickly: at 1000 a second, a 32-bit count would overflow
  // after about 25 days.
  std::int64_t total_events = 0;
  double peak_rate = 0;
  std::optional<std::string> profile_id;
  std::string source;
};

// bucket_count and histogram are separate members and the record does not keep them in step, so
// code that fills one must fill the other.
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

// Conditions are joined with AND and an absent one does not restrict. An empty filter gives every
// unarchived session, newest first, without paging.
struct SessionFilter {
  std::optional<Simulator> simulator;
  // Matches anywhere in the name, as car_name does, with ASCII case ignored and wildcards taken
  // literally. source must be equal as a whole.
  std::optional<std::string> track_name;
  std::optional<std::string> car_name;
  std::optional<SessionType> session_type;
  std::optional<std::string> source;
  // Both bounds are inclusive. A bound that SQLite reads as a time is compared by instant, so
  // 12:00+02:00 and 10:00Z on one day are equal; any other text is compared as text.
  std::optional<std::string> after;
  std::optional<std::string> before;
  std::optional<bool> include_archived;
  // Takes precedence over include_archived: with both true, only archived sessions are listed.
  // False means the same as absent for either.
  std::optional<bool> archived_only;
  // A limit of 50 with an offset of 100 gives rows 101 to 150. Zero gives no rows; a negative
  // limit is no limit to SQLite, which is how an offset alone is run (LIMIT -1).
  std::optional<std::int32_t> limit;
  std::optional<std::int32_t> offset;
  // Only the sessions that were never ended (those a tracking run left open).
  std::optional<bool> open_only;
};

// Conditions are joined with AND, as in SessionFilter, but the order is the caller's choice
// through sort_by and sort_desc.
struct DriverFilter {
  std::optional<DriverTag> tag;
  std::optional<Simulator> simulator;
  std::optional<std::string> name_search;
  // Only true restricts the list. False does not select the drivers without incidents; it lists
  // all, like an absent value.
  std::optional<bool> has_incidents;
  std::optional<std::int32_t> min_races;
  // A column name, not a JSON key: "races_together" sorts by races, while "racesTogether" matches
  // no column and falls back to last_seen.
  std::optional<std::string> sort_by;
  // Ascending by default, so with no sort_by the driver seen longest ago comes first.
  bool sort_desc = false;
  std::optional<std::int32_t> limit;
  std::optional<std::int32_t> offset;
};

// A session list row: the session with its lap count and best valid lap.
struct SessionSummary {
  DrivingSession session;
  std::int32_t lap_count = 0;
  // The smallest time among valid laps, absent if none has a time. With 92.4 valid, 91.8 invalid
  // and 93.0 valid, lap_count is 3 and best_lap is 92.4.
  std::optional<double> best_lap;
};

// The records that cross to and from the page; the page's types are made from these.
using PageRecords = std::tuple<DrivingSession, SessionSummary, LapRecord, Driver, SessionDriver, SessionDriverFinish,
                               Incident, DeviceSession, InputAnalytics, SessionFilter, DriverFilter>;

// A real as a reply writes it: absent or not finite is null.
json real_json(std::optional<double> value);

// A record, or a list of records, as its JSON text (the forms below); none as null.
template <class T>
requires shell::json_text_form<T> json to_json(const T& value) { return shell::record_json(value); }

// A present value is written just as it would be alone, with no wrapper, so a reader sees either
// the record or null.
template <class T>
json to_json(const std::optional<T>& value) {
  return value ? to_json(*value) : json(nullptr);
}

}  // namespace session_store

// The records' JSON forms: the keys in order, each written (null for none) and read (a key whose
// member is optional may be missing; the positional form needs every position) by them.

template <>
struct shell::JsonRecord<session_store::DrivingSession> {
  using R = session_store::DrivingSession;
  static constexpr std::string_view name = "DrivingSession";
  // The order of the calls below sets the positions. trackName is the third; swapping two lines of
  // the same type would silently exchange values in the positional form.
  static constexpr Positions positions = Positions::all_required;
  static constexpr void fields(auto& f) {
    f.field("id", &R::id);
    f.field("simulator", &R::simulator);
    f.field("trackName", &R::track_name);
    f.field("trackConfig", &R::track_config);
    f.field("trackLength", &R::track_length);
    f.field("carName", &R::car_name);
    f.field("carClass", &R::car_class);
    f.field("sessionType", &R::session_type);
    f.field("startedAt", &R::started_at);
    f.field("endedAt", &R::ended_at);
    f.field("archivedAt", &R::archived_at);
    f.field("source", &R::source);
    f.field("metadata", &R::metadata);
  }
};

template <>
struct shell::JsonRecord<session_store::SessionSummary> {
  using R = session_store::SessionSummary;
  static constexpr std::string_view name = "SessionSummary";
  static constexpr void fields(auto& f) {
    // Takes the session's keys from DrivingSession's own form, so a key added there need not be
    // repeated here.
    f.fields_of(&R::session);
    f.field("lapCount", &R::lap_count);
    f.field("bestLap", &R::best_lap);
  }
};

template <>
struct shell::JsonRecord<session_store::LapRecord> {
  using R = session_store::LapRecord;
  static constexpr std::string_view name = "LapRecord";
  static constexpr Positions positions = Positions::all_required;
  static constexpr void fields(auto& f) {
    f.field("id", &R::id);
    f.field("sessionId", &R::session_id);
    f.field("lapNumber", &R::lap_number);
    f.field("lapTime", &R::lap_time);
    f.field("sector1", &R::sector1);
    f.field("sector2", &R::sector2);
    f.field("sector3", &R::sector3);
    f.field("isValid", &R::is_valid);
    f.field("position", &R::position);
    f.field("classPosition", &R::class_position);
    f.field("fuelUsed", &R::fuel_used);
    f.field("tireCompound", &R::tire_compound);
    f.field("pitted", &R::pitted);
    f.field("completedAt", &R::completed_at);
    f.field("metadata", &R::metadata);
  }
};

template <>
struct shell::JsonRecord<session_store::Driver> {
  using R = session_store::Driver;
  static constexpr std::string_view name = "Driver";
  static constexpr Positions positions = Positions::all_required;
  static constexpr void fields(auto& f) {
    f.field("id", &R::id);
    f.field("name", &R::name);
    f.field("platformId", &R::platform_id);
    f.field("simulator", &R::simulator);
    f.field("tag", &R::tag);
    f.field("notes", &R::notes);
    f.field("racesTogether", &R::races_together);
    f.field("incidentCount", &R::incident_count);
    f.field("firstSeen", &R::first_seen);
    f.field("lastSeen", &R::last_seen);
    f.field("metadata", &R::metadata);
  }
};

template <>
struct shell::JsonRecord<session_store::SessionDriver> {
  using R = session_store::SessionDriver;
  static constexpr std::string_view name = "SessionDriver";
  static constexpr Positions positions = Positions::all_required;
  static constexpr void fields(auto& f) {
    f.field("id", &R::id);
    f.field("sessionId", &R::session_id);
    f.field("driverId", &R::driver_id);
    f.field("driverName", &R::driver_name);
    f.field("startPosition", &R::start_position);
    f.field("finishPosition", &R::finish_position);
    f.field("carName", &R::car_name);
    f.field("rating", &R::rating);
    f.field("safetyRating", &R::safety_rating);
  }
};

template <>
struct shell::JsonRecord<session_store::SessionDriverFinish> {
  using R = session_store::SessionDriverFinish;
  static constexpr std::string_view name = "SessionDriverFinish";
  static constexpr Positions positions = Positions::all_required;
  static constexpr void fields(auto& f) {
    f.field("id", &R::id);
    // The same key as in SessionDriver, but here its member is not optional, so the key may not be
    // left out.
    f.field("finishPosition", &R::finish_position);
  }
};

template <>
struct shell::JsonRecord<session_store::Incident> {
  using R = session_store::Incident;
  static constexpr std::string_view name = "Incident";
  static constexpr Positions positions = Positions::all_required;
  static constexpr void fields(auto& f) {
    f.field("id", &R::id);
    f.field("sessionId", &R::session_id);
    f.field("driverId", &R::driver_id);
    f.field("lapNumber", &R::lap_number);
    f.field("location", &R::location);
    f.field("severity", &R::severity);
    f.field("theirFault", &R::their_fault);
    f.field("description", &R::description);
    f.field("recordedAt", &R::recorded_at);
  }
};

template <>
struct shell::JsonRecord<session_store::DeviceSession> {
  using R = session_store::DeviceSession;
  static constexpr std::string_view name = "DeviceSession";
  static constexpr Positions positions = Positions::all_required;
  static constexpr void fields(auto& f) {
    f.field("id", &R::id);
    f.field("deviceId", &R::device_id);
    f.field("deviceName", &R::device_name);
    f.field("vendorId", &R::vendor_id);
    f.field("productId", &R::product_id);
    f.field("drivingSessionId", &R::driving_session_id);
    f.field("startedAt", &R::started_at);
    f.field("endedAt", &R::ended_at);
    f.field("totalEvents", &R::total_events);
    f.field("peakRate", &R::peak_rate);
    f.field("profileId", &R::profile_id);
    f.field("source", &R::source);
  }
};

template <>
struct shell::JsonRecord<session_store::InputAnalytics> {
  using R = session_store::InputAnalytics;
  static constexpr std::string_view name = "InputAnalytics";
  static constexpr Positions positions = Positions::all_required;
  static constexpr void fields(auto& f) {
    f.field("id", &R::id);
    f.field("deviceSessionId", &R::device_session_id);
    f.field("axisName", &R::axis_name);
    f.field("bucketCount", &R::bucket_count);
    f.field("histogram", &R::histogram);
    f.field("sampleCount", &R::sample_count);
    f.field("minValue", &R::min_value);
    f.field("maxValue", &R::max_value);
    f.field("avgValue", &R::avg_value);
    f.field("smoothness", &R::smoothness);
    f.field("peakFrequency", &R::peak_frequency);
  }
};

template <>
struct shell::JsonRecord<session_store::SessionFilter> {
  using R = session_store::SessionFilter;
  static constexpr std::string_view name = "SessionFilter";
  static constexpr Positions positions = Positions::all_required;
  static constexpr void fields(auto& f) {
    f.field("simulator", &R::simulator);
    f.field("trackName", &R::track_name);
    f.field("carName", &R::car_name);
    f.field("sessionType", &R::session_type);
    f.field("source", &R::source);
    f.field("after", &R::after);
    f.field("before", &R::before);
    f.field("includeArchived", &R::include_archived);
    f.field("archivedOnly", &R::archived_only);
    f.field("limit", &R::limit);
    f.field("offset", &R::offset);
    // The twelfth position: a positional filter that stops at offset is one short. Being last, it
    // leaves the earlier positions where they were.
    f.field("openOnly", &R::open_only);
  }
};

template <>
struct shell::JsonRecord<session_store::DriverFilter> {
  using R = session_store::DriverFilter;
  static constexpr std::string_view name = "DriverFilter";
  static constexpr Positions positions = Positions::all_required;
  static constexpr void fields(auto& f) {
    f.field("tag", &R::tag);
    f.field("simulator", &R::simulator);
    f.field("nameSearch", &R::name_search);
    f.field("hasIncidents", &R::has_incidents);
    f.field("minRaces", &R::min_races);
    f.field("sortBy", &R::sort_by);
    // The one member of this filter that is not optional, so its key is the one that may not be
    // missing.
    f.field("sortDesc", &R::sort_desc);
    f.field("limit", &R::limit);
    f.field("offset", &R::offset);
  }
};
