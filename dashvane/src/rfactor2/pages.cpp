// Conversion of consistent private copies into page records.
#include "dashvane/rfactor2/pages.hpp"

#include <algorithm>

#include "dashvane/rfactor2/layout.hpp"
#include "dashvane/windows_util.hpp"

namespace dashvane {
namespace {

namespace L = rf2_layout;

// Reads within one region of a private copy. A field that would reach past the region reads
// as zero (or as empty text): the copies are sized to their layout, so this only guards
// against a layout mistake, never hides the plug-in's data.
class Region {
 public:
  // Holds a view and no bytes, so the private copy must outlive the region. The converters below
  // return plain values and owned strings, never a region.
  explicit Region(std::span<const std::byte> bytes) : bytes_(bytes) {}

  // Offsets in the result start again at zero. If the range does not fit, the result is an empty
  // region, and its fields then read as zero or empty text.
  Region sub(std::size_t offset, std::size_t size) const {
    return Region(slice(bytes_, offset, size).value_or(std::span<const std::byte>{}));
  }

  // T fixes both width and sign, so it must match the field in the layout: a byte 0xFF is -1 as
  // int8_t but 255 as uint8_t.
  template <class T>
  T get(std::size_t offset) const {
    return read_at<T>(bytes_, offset).value_or(T{});
  }

  double f64(std::size_t offset) const { return get<double>(offset); }

  // Three doubles in a row, 24 bytes in total. Each is checked on its own, so a vector cut off by
  // the end of the region keeps the components that fit.
  Rf2Vec3 vec3(std::size_t offset) const { return {f64(offset), f64(offset + 8), f64(offset + 16)}; }

  // Decoded as code page 1252, not as UTF-8. The slice keeps the decoder within the field.
  std::string text(std::size_t offset, std::size_t size) const {
    return cp1252_field_to_string(slice(bytes_, offset, size).value_or(std::span<const std::byte>{}));
  }

 private:
  std::span<const std::byte> bytes_;
};

// Expects a region that starts at the wheel record, since the offsets are relative to it.
Rf2Wheel convert_wheel(const Region& w) {
  namespace W = L::wheel;
  Rf2Wheel wheel;
  wheel.suspension_deflection = w.f64(W::kSuspensionDeflection);
  wheel.brake_temp = w.f64(W::kBrakeTemp);
  wheel.pressure = w.f64(W::kPressure);
  // The three temperatures are doubles 8 bytes apart, so the last one is at kTemperature + 16.
  for (std::size_t i = 0; i < 3; ++i) wheel.temperature[i] = w.f64(W::kTemperature + 8 * i);
  wheel.wear = w.f64(W::kWear);
  return wheel;
}

// Expects a region that covers a single vehicle record. Values are taken over as they stand, with
// no range check or change of unit.
Rf2VehicleTelemetry convert_vehicle_telemetry(const Region& v) {
  namespace T = L::vehicle_telemetry;
  Rf2VehicleTelemetry t;
  t.id = v.get<std::int32_t>(T::kId);
  t.elapsed_time = v.f64(T::kElapsedTime);
  t.lap_number = v.get<std::int32_t>(T::kLapNumber);
  t.lap_start_et = v.f64(T::kLapStartET);
  t.pos = v.vec3(T::kPos);
  t.local_vel = v.vec3(T::kLocalVel);
  t.local_accel = v.vec3(T::kLocalAccel);
  // Each row is a vector of three doubles, hence the step of 24 bytes: row 2 starts at kOri + 48.
  for (std::size_t row = 0; row < 3; ++row) t.ori[row] = v.vec3(T::kOri + 24 * row);
  t.gear = v.get<std::int32_t>(T::kGear);
  t.engine_rpm = v.f64(T::kEngineRPM);
  t.engine_water_temp = v.f64(T::kEngineWaterTemp);
  t.engine_oil_temp = v.f64(T::kEngineOilTemp);
  t.unfiltered_throttle = v.f64(T::kUnfilteredThrottle);
  t.unfiltered_brake = v.f64(T::kUnfilteredBrake);
  t.unfiltered_steering = v.f64(T::kUnfilteredSteering);
  t.unfiltered_clutch = v.f64(T::kUnfilteredClutch);
  t.front_ride_height = v.f64(T::kFrontRideHeight);
  t.rear_ride_height = v.f64(T::kRearRideHeight);
  t.fuel = v.f64(T::kFuel);
  t.engine_max_rpm = v.f64(T::kEngineMaxRPM);
  t.current_sector = v.get<std::int32_t>(T::kCurrentSector);
  t.speed_limiter = v.get<std::uint8_t>(T::kSpeedLimiter);
  t.front_tire_compound_index = v.get<std::uint8_t>(T::kFrontTireCompoundIndex);
  t.fuel_capacity = v.f64(T::kFuelCapacity);
  t.front_tire_compound_name = v.text(T::kFrontTireCompoundName, T::kCompoundNameSize);
  t.rear_tire_compound_name = v.text(T::kRearTireCompoundName, T::kCompoundNameSize);
  // Each wheel gets its own region, so a wrong wheel offset reads as zero instead of running into
  // the next wheel.
  for (std::size_t w = 0; w < 4; ++w) {
    t.wheels[w] = convert_wheel(v.sub(T::kWheels + w * T::kWheelSize, T::kWheelSize));
  }
  return t;
}

// Field widths and signs differ within the record: lap and pit stop counts are 16 bits,
// `finish_status` and `control` are signed bytes, and `place` is an unsigned one. A wider read
// would mix in the neighbouring field.
Rf2VehicleScoring convert_vehicle_scoring(const Region& v) {
  namespace S = L::vehicle_scoring;
  Rf2VehicleScoring s;
  s.id = v.get<std::int32_t>(S::kId);
  s.driver_name = v.text(S::kDriverName, S::kDriverNameSize);
  s.vehicle_name = v.text(S::kVehicleName, S::kVehicleNameSize);
  s.total_laps = v.get<std::int16_t>(S::kTotalLaps);
  s.finish_status = v.get<std::int8_t>(S::kFinishStatus);
  s.lap_dist = v.f64(S::kLapDist);
  s.best_sector1 = v.f64(S::kBestSector1);
  s.best_sector2 = v.f64(S::kBestSector2);
  s.best_lap_time = v.f64(S::kBestLapTime);
  s.last_sector1 = v.f64(S::kLastSector1);
  s.last_sector2 = v.f64(S::kLastSector2);
  s.last_lap_time = v.f64(S::kLastLapTime);
  s.cur_sector1 = v.f64(S::kCurSector1);
  s.cur_sector2 = v.f64(S::kCurSector2);
  s.num_pitstops = v.get<std::int16_t>(S::kNumPitstops);
  s.is_player = v.get<std::uint8_t>(S::kIsPlayer);
  s.control = v.get<std::int8_t>(S::kControl);
  s.in_pits = v.get<std::uint8_t>(S::kInPits);
  s.place = v.get<std::uint8_t>(S::kPlace);
  s.vehicle_class = v.text(S::kVehicleClass, S::kVehicleClassSize);
  s.time_behind_next = v.f64(S::kTimeBehindNext);
  s.time_behind_leader = v.f64(S::kTimeBehindLeader);
  s.estimated_lap_time = v.f64(S::kEstimatedLapTime);
  s.pit_group = v.text(S::kPitGroup, S::kPitGroupSize);
  s.flag = v.get<std::uint8_t>(S::kFlag);
  s.count_lap_flag = v.get<std::uint8_t>(S::kCountLapFlag);
  return s;
}

// The first `count` (clamped) vehicle records of an array of fixed-size records.
template <class Convert>
auto convert_vehicles(const Region& page, std::int32_t count, std::size_t first, std::size_t record_size,
                      Convert convert) {
  // The call inside decltype is not evaluated; it just names the record type that `convert`
  // returns.
  std::vector<decltype(convert(page))> vehicles;
  // Clamped before the reserve and the loop, so a damaged count can neither ask for a huge
  // allocation nor walk past the array.
  const std::size_t n = rf2_clamp_vehicle_count(count);
  vehicles.reserve(n);
  // With `first` at 20 and records of 100 bytes, record 2 starts at 220.
  for (std::size_t i = 0; i < n; ++i) vehicles.push_back(convert(page.sub(first + i * record_size, record_size)));
  return vehicles;
}

}  // namespace

std::size_t rf2_clamp_vehicle_count(std::int32_t count) {
  // Comes before the cast to size_t: -1 has to give 0 vehicles, but once cast it would be a huge
  // number and clamp to kMaxVehicles.
  if (count <= 0) return 0;
  return std::min<std::size_t>(static_cast<std::size_t>(count), L::kMaxVehicles);
}

// The version comes from the caller, which has checked it against the copy, so it is not read
// again here.
Rf2TelemetryPage rf2_convert_telemetry(std::span<const std::byte> copy, std::uint32_t version) {
  namespace T = L::telemetry;
  const Region page(copy);
  Rf2TelemetryPage out;
  out.version = version;
  out.vehicles = convert_vehicles(page, page.get<std::int32_t>(T::kNumVehicles), T::kVehicles, T::kVehicleSize,
                                  convert_vehicle_telemetry);
  return out;
}

Rf2ScoringPage rf2_convert_scoring(std::span<const std::byte> copy, std::uint32_t version) {
  namespace S = L::scoring;
  const Region page(copy);
  Rf2ScoringPage out;
  out.version = version;
  out.track_name = page.text(S::kTrackName, S::kTrackNameSize);
  out.session = page.get<std::int32_t>(S::kSession);
  out.current_et = page.f64(S::kCurrentET);
  out.end_et = page.f64(S::kEndET);
  out.max_laps = page.get<std::int32_t>(S::kMaxLaps);
  out.lap_dist = page.f64(S::kLapDist);
  // Keeps the count as reported, while `vehicles` is filled from the clamped one. The two differ
  // when the count is negative or above kMaxVehicles, so loops should go by `vehicles.size()`.
  out.num_vehicles = page.get<std::int32_t>(S::kNumVehicles);
  out.game_phase = page.get<std::uint8_t>(S::kGamePhase);
  out.yellow_flag_state = page.get<std::int8_t>(S::kYellowFlagState);
  out.in_realtime = page.get<std::uint8_t>(S::kInRealtime);
  out.raining = page.f64(S::kRaining);
  out.ambient_temp = page.f64(S::kAmbientTemp);
  out.track_temp = page.f64(S::kTrackTemp);
  out.wind = page.vec3(S::kWind);
  out.avg_path_wetness = page.f64(S::kAvgPathWetness);
  // Uses the count stored above, so that assignment has to come first.
  out.vehicles = convert_vehicles(page, out.num_vehicles, S::kVehicles, S::kVehicleSize, convert_vehicle_scoring);
  return out;
}

Rf2ExtendedPage rf2_convert_extended(std::span<const std::byte> copy, std::uint32_t version) {
  namespace X = L::extended;
  const Region page(copy);
  Rf2ExtendedPage out;
  out.version = version;
  out.plugin_version = page.text(X::kVersion, X::kVersionSize);
  // The three switches stay raw bytes and are not reduced to true or false.
  out.traction_control = page.get<std::uint8_t>(X::kTractionControl);
  out.anti_lock_brakes = page.get<std::uint8_t>(X::kAntiLockBrakes);
  out.auto_clutch = page.get<std::uint8_t>(X::kAutoClutch);
  return out;
}

// Takes no version, unlike the other converters: the record is the single force value.
Rf2ForceFeedbackPage rf2_convert_force_feedback(std::span<const std::byte> copy) {
  return {Region(copy).f64(L::force_feedback::kForceValue)};
}

}  // namespace dashvane
