/*
 * Turns the mapped page into the bridge's telemetry, driver, standings and extras records, and
 * finds the player's newest set-up file on disk. The build functions keep nothing between calls:
 * they locate a car, read its scoring and telemetry records in place, and leave most conversions
 * to the rfactor2 rules. Without a player car the telemetry and extras builders return early with
 * a partly filled record instead of an error. Extended telemetry starts from plain telemetry, and
 * both it and the extras scan the set-up folder, so they touch the file system. The lookup table
 * is the only shared state changed from outside the page, and it is locked inside
 * lmu_lookup_vehicle_name.
 */
#include "adapters/lmu/lmu_getters.hpp"

#include <cmath>
#include <filesystem>

#include "adapters/rfactor2/rules.hpp"
#include "platform/paths.hpp"
#include "platform/utf16.hpp"
#include "shell/log.hpp"
#include "shell/utf8.hpp"

namespace sim_bridge::lmu {
namespace {

namespace fs = std::filesystem;
namespace I = layout::info;
namespace S = layout::scoring;
namespace T = layout::telemetry;
namespace W = layout::wheel;

// Divisor that turns the page's accelerations into multiples of g: 19.62 becomes 2.0.
constexpr float kGravity = 9.81f;
// The top bit of the 32-bit sector field, carried on top of the sector number. The field is cast
// to unsigned before masking: 0x80000001 is sector value 1 with the bit set.
constexpr std::uint32_t kInPitLaneBit = 0x80000000u;

// Turns an empty page text into an absent value, so that a reader of the record need not test for
// "".
std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The three velocity components are doubles lying 8 bytes apart. They are combined as doubles and
// narrowed to float only once, at the end.
float speed_of(const LmuRecord& t) {
  return f32(rfactor2::rules::length(t.f64(T::kLocalVel), t.f64(T::kLocalVel + 8), t.f64(T::kLocalVel + 16)));
}

// One component that names an entry inside its folder: not empty, not "." or "..", and with no
// separator or drive colon.
bool is_plain_component(std::string_view name) {
  // A name with a leading slash would make the path join in scan_lmu_setups drop the folder before
  // it, and ".." would step out of that folder. A name such as "a..b" passes.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

// The game's user-data folder as a Linux path: a Windows path is mapped onto the drive root.
std::optional<fs::path> user_data_dir(const std::string& text) {
  // The Windows form is tried first. Other text counts only as an absolute path, because a
  // relative one would depend on the process's working directory.
  if (auto mapped = platform::paths::from_windows(text)) return mapped;
  fs::path path(text);
  if (path.is_absolute()) return path;
  return std::nullopt;
}

// The text after the last ".", if the name has an extension at all.
std::optional<std::string_view> extension(std::string_view name) {
  // "car.v2.svm" gives "svm" and "car." gives an empty extension. A leading dot alone, as in
  // ".svm", starts a hidden name and gives none; ".." needs its own test because its last dot is
  // at index 1.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

// "Car.SVM" passes, while a file named just ".svm" does not, since it has no extension.
bool is_svm(std::string_view name) {
  const auto ext = extension(name);
  return ext && platform::equal_ignoring_ascii_case(*ext, "svm");
}

// The index follows the page's wheel order: 0 front left, 1 front right, 2 rear left, 3 rear
// right. The compound is passed in because the page names it per axle, not per wheel.
TireData tire(std::size_t index, const LmuRecord& w, std::optional<std::string> compound) {
  TireData t;
  rfactor2::rules::fill_tread_temperatures(
      index, {w.f64(W::kTemperature), w.f64(W::kTemperature + 8), w.f64(W::kTemperature + 16)}, t);
  t.pressure = f32(w.f64(W::kPressure));
  t.wear = f32(w.f64(W::kWear));
  t.compound = std::move(compound);
  return t;
}

// The wheels lie one after another inside the telemetry record, so wheel 2 starts two strides of
// kWheelSize after kWheels. The index is not checked here; callers pass 0 to 3.
LmuRecord wheel(const LmuRecord& t, std::size_t w, const LmuPage& page) {
  return LmuRecord(page, t.base() + T::kWheels + w * T::kWheelSize);
}

// The page's vehicle id becomes both the text id and car_idx. It is not the scoring slot, so a
// car_idx from here can be handed to lmu_build_driver, which searches the slot by id.
DriverInfo driver_info(const LmuRecord& s, LmuVehicleLookup& table) {
  DriverInfo d;
  const std::int32_t id = s.get<std::int32_t>(S::kId);
  d.id = std::to_string(id);
  d.name = s.text(S::kDriverName, S::kDriverNameSize);
  d.car_idx = id;
  const std::string vehicle_name = s.text(S::kVehicleName, S::kVehicleNameSize);
  const std::string veh_filename = s.text(S::kVehFilename, S::kVehFilenameSize);
  d.car.id = non_empty(vehicle_name);
  // The look-up names the car by its file when it holds it; else the page's own vehicle name
  // does, so that a session has its car without any setting.
  d.car.name = lmu_lookup_vehicle_name(table, veh_filename);
  if (d.car.name.empty()) d.car.name = vehicle_name;
  d.car.class_name = non_empty(s.text(S::kVehicleClass, S::kVehicleClassSize));
  d.is_player = s.get<std::uint8_t>(S::kIsPlayer) != 0;
  d.is_ai = rfactor2::rules::is_ai(s.get<std::int8_t>(S::kControl));
  d.meta = driver_meta::LeMansUltimate{non_empty(vehicle_name), non_empty(veh_filename)};
  return d;
}

// The record's fields that the standings read, read once each, in place.
rfactor2::rules::VehicleStanding standing_of(const LmuRecord& s, const LmuPage& page) {
  rfactor2::rules::VehicleStanding out{.id = s.get<std::int32_t>(S::kId),
                                       .place = s.get<std::uint8_t>(S::kPlace),
                                       .is_player = s.get<std::uint8_t>(S::kIsPlayer),
                                       .total_laps = s.get<std::int16_t>(S::kTotalLaps),
                                       .last_lap_time = s.f64(S::kLastLapTime),
                                       .best_lap_time = s.f64(S::kBestLapTime),
                                       .time_behind_leader = s.f64(S::kTimeBehindLeader),
                                       .time_behind_next = s.f64(S::kTimeBehindNext),
                                       .estimated_lap_time = s.f64(S::kEstimatedLapTime),
                                       .lap_dist = s.f64(S::kLapDist),
                                       .in_pits = s.get<std::uint8_t>(S::kInPits),
                                       .num_pitstops = s.get<std::int16_t>(S::kNumPitstops),
                                       .finish_status = s.get<std::int8_t>(S::kFinishStatus)};
  // Telemetry is matched by vehicle id, not by the scoring index. A car without a telemetry record
  // still gets its standing, with the telemetry part left empty.
  if (const auto t = page.telemetry_of(out.id)) {
    out.telemetry.emplace(t->f64(T::kLocalVel), t->f64(T::kLocalVel + 8), t->f64(T::kLocalVel + 16),
                          t->get<std::uint8_t>(T::kFrontTireCompoundIndex));
  }
  return out;
}

}  // namespace

std::string lmu_lookup_vehicle_name(LmuVehicleLookup& table, std::string_view veh_filename) {
  if (veh_filename.empty()) return {};
  // The lock is held until return, so the name is copied out before another thread can replace the
  // table.
  auto entries = table.lock();
  if (entries->empty()) return {};
  const auto it = entries->find(std::string(veh_filename));
  if (it != entries->end()) return it->second;
  // An empty table has already returned above, so running without a lookup does not log a miss for
  // every car.
  kLog.debug("No vehicle lookup match for veh_filename '{}' ({} entries in table)", veh_filename, entries->size());
  return {};
}

// The folder and vehicle name are read again on each call, so a change of car or a newly saved
// set-up shows at the next call.
std::optional<LmuSetup> scan_lmu_setups(const LmuPage& page) {
  const auto car = page.player_car();
  if (!car) return std::nullopt;
  const std::string folder = page.text(layout::kUserData, layout::kPathSize);
  const std::string vehicle = car->scoring.text(S::kVehicleName, S::kVehicleNameSize);
  if (folder.empty() || vehicle.empty()) return std::nullopt;
  const auto base = user_data_dir(folder);
  // This test has to come before the join below, which takes the vehicle name as it is.
  if (!base || !is_plain_component(vehicle)) return std::nullopt;
  const fs::path dir = *base / "Settings" / vehicle;
  kLog.debug("LMU setup scan: dir={}", dir.string());

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // The error-code form makes a missing or unreadable folder an ordinary "no set-up" instead of an
  // exception.
  if (ec) return std::nullopt;
  std::optional<fs::path> newest;
  fs::file_time_type newest_time{};
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!is_svm(name)) continue;
    std::error_code time_ec;
    const auto written = entry.last_write_time(time_ec);
    // A file whose time cannot be read, for instance because it was just deleted, is passed over
    // and the others still compete.
    if (time_ec) continue;
    // The first file is taken whatever its time, because the epoch of file times is up to the
    // library and real times may lie below the initial value.
    if (!newest || written >= newest_time) {  // equal times: the one listed later wins
      newest = entry.path();
      newest_time = written;
    }
  }
  if (!newest) return std::nullopt;
  const std::string name = newest->filename().string();
  // is_svm has already ensured a dot after the first character, so rfind finds one: "wet.v2.svm"
  // gives "wet.v2".
  std::string stem = name.substr(0, name.rfind('.'));
  // The name must be valid UTF-8 as it stands, whereas the path is converted lossily. The test
  // follows the choice, so an older file does not take the place of a rejected one.
  if (!platform::valid_utf8(stem)) return std::nullopt;
  return LmuSetup{std::move(stem), shell::utf8_lossy(newest->string())};
}

// The session fields are filled first, so a page without a player car still gives the time, track
// length and yellow flag.
SimTelemetry lmu_build_telemetry(const LmuPage& page) {
  const LmuRecord info = page.info();
  SimTelemetry out;
  const double current_et = info.f64(I::kCurrentET);
  out.timestamp_ms = rfactor2::rules::timestamp_ms(current_et);
  out.session_time = current_et;
  out.track_length = f32(info.f64(I::kLapDist));
  out.yellow_flag = info.get<std::int8_t>(I::kYellowFlagState) > 0;
  const auto car = page.player_car();
  if (!car) return out;
  const LmuRecord& s = car->scoring;
  const LmuRecord& t = car->telemetry;
  out.speed_mps = speed_of(t);
  // At 50 m/s these give 180 km/h and about 111.8 mph.
  out.speed_kph = out.speed_mps * 3.6f;
  out.speed_mph = out.speed_mps * 2.23694f;
  out.rpm = f32(t.f64(T::kEngineRPM));
  out.rpm_max = f32(t.f64(T::kEngineMaxRPM));
  out.gear = rfactor2::rules::gear(t.get<std::int32_t>(T::kGear));
  out.throttle = f32(t.f64(T::kUnfilteredThrottle));
  out.brake = f32(t.f64(T::kUnfilteredBrake));
  out.clutch = f32(t.f64(T::kUnfilteredClutch));
  out.steering = f32(t.f64(T::kUnfilteredSteering));
  out.fuel_liters = f32(t.f64(T::kFuel));
  out.fuel_capacity = f32(t.f64(T::kFuelCapacity));
  out.lap = t.get<std::int32_t>(T::kLapNumber);
  // Both times are on the session clock: 125.5 elapsed with a lap started at 100.0 gives 25.5 s.
  out.lap_time = t.f64(T::kElapsedTime) - t.f64(T::kLapStartET);
  const double best = s.f64(S::kBestLapTime);
  out.best_lap_time = rfactor2::rules::positive(best);
  out.last_lap_time = rfactor2::rules::positive(s.f64(S::kLastLapTime));
  out.track_pct = rfactor2::rules::track_pct(s.f64(S::kLapDist), info.f64(I::kLapDist));
  // Compares the lap with the best lap driven at an even pace. With 45 s at track_pct 0.5 and a
  // best of 80 s the delta is 45 - 40 = +5, so positive is slower. Without a best lap it stays
  // unset.
  if (best > 0) out.lap_delta_best = f32(out.lap_time - static_cast<double>(out.track_pct) * best);
  out.lap_dist = f32(s.f64(S::kLapDist));
  out.world_x = f32(t.f64(T::kPos));
  // The axes change places: the page's third component becomes world_y and its second world_z, so
  // (10, 2, 30) is reported as x 10, y 30, z 2.
  out.world_y = f32(t.f64(T::kPos + 16));
  out.world_z = f32(t.f64(T::kPos + 8));
  out.lat_g = f32(t.f64(T::kLocalAccel)) / kGravity;
  out.lon_g = f32(t.f64(T::kLocalAccel + 16)) / kGravity;
  const bool in_pits = s.get<std::uint8_t>(S::kInPits) != 0;
  out.on_pit_road = in_pits;
  // Wider than on_pit_road: the bit in the sector field is enough here even when the scoring
  // record's pit flag is 0.
  out.in_pits = in_pits || (static_cast<std::uint32_t>(t.get<std::int32_t>(T::kCurrentSector)) & kInPitLaneBit) != 0;
  out.drs_active = s.get<std::uint8_t>(S::kDRSState) != 0;
  // The result is in radians from -pi to pi; components 0 and 1 give 0, and 1 and 0 give pi/2.
  out.yaw_north = std::atan2(f32(t.f64(T::kOriRow2)), f32(t.f64(T::kOriRow2 + 16)));
  out.pit_limiter = t.get<std::uint8_t>(T::kSpeedLimiter) != 0;
  out.lap_invalid = s.get<std::uint8_t>(S::kCountLapFlag) == 0;
  out.path_lateral = f32(s.f64(S::kPathLateral));
  out.track_edge = f32(s.f64(S::kTrackEdge));
  return out;
}

ExtendedTelemetry lmu_build_extended_telemetry(const LmuPage& page) {
  ExtendedTelemetry out;
  out.telemetry = lmu_build_telemetry(page);
  const auto car = page.player_car();
  if (!car) return out;
  const LmuRecord& s = car->scoring;
  const LmuRecord& t = car->telemetry;
  const auto front = non_empty(t.text(T::kFrontTireCompoundName, T::kCompoundNameSize));
  const auto rear = non_empty(t.text(T::kRearTireCompoundName, T::kCompoundNameSize));
  out.tires.front_left = tire(0, wheel(t, 0, page), front);
  out.tires.front_right = tire(1, wheel(t, 1, page), front);
  out.tires.rear_left = tire(2, wheel(t, 2, page), rear);
  out.tires.rear_right = tire(3, wheel(t, 3, page), rear);
  for (std::size_t i = 0; i < 4; ++i) {
    const LmuRecord w = wheel(t, i, page);
    out.brake_temps[i] = f32(w.f64(W::kBrakeTemp));
    // Scaled by 1000, as the ride heights below are: 0.025 becomes 25.
    out.suspension_travel[i] = f32(w.f64(W::kSuspensionDeflection) * 1000.0);
  }
  out.ride_height_front = f32(t.f64(T::kFrontRideHeight)) * 1000.0f;
  out.ride_height_rear = f32(t.f64(T::kRearRideHeight)) * 1000.0f;
  out.water_temp = f32(t.f64(T::kEngineWaterTemp));
  out.oil_temp = f32(t.f64(T::kEngineOilTemp));
  // The first two values are reused from the telemetry built above, so both parts of the record
  // agree; only the third is read here.
  out.g_forces = {out.telemetry.lat_g, out.telemetry.lon_g, f32(t.f64(T::kLocalAccel + 8)) / kGravity};
  // The page holds the rear share as a fraction and the record wants the front share in percent:
  // 0.44 becomes 56.
  out.brake_bias = (1.0f - f32(t.f64(T::kRearBrakeBias))) * 100.0f;
  // Zero leaves the field unset here, while lmu_build_extras passes the zero on.
  if (const auto attack = s.get<std::int16_t>(S::kAttackMode); attack != 0) out.energy_mode = attack;
  if (auto setup = scan_lmu_setups(page)) out.setup_name = std::move(setup->name);
  return out;
}

DriverInfo lmu_unknown_driver() { return DriverInfo{}; }

// An id that no scoring slot holds gives the default record, not an error.
DriverInfo lmu_build_driver(const LmuPage& page, LmuVehicleLookup& table, std::int32_t car_idx) {
  const auto slot = page.scoring_slot_of(car_idx);
  if (!slot) return lmu_unknown_driver();
  return driver_info(page.scoring(*slot), table);
}

// Goes from the player's slot to its id and through lmu_build_driver, so both calls describe a car
// alike. With no player the default record is still marked is_player.
DriverInfo lmu_build_player(const LmuPage& page, LmuVehicleLookup& table) {
  if (const auto slot = page.player_slot()) {
    return lmu_build_driver(page, table, page.scoring(*slot).get<std::int32_t>(S::kId));
  }
  DriverInfo d = lmu_unknown_driver();
  d.is_player = true;
  return d;
}

Standings lmu_build_standings(const LmuPage& page, LmuVehicleLookup& table, std::uint64_t now_ms) {
  // The count is read once, so the builder's size and the loop agree even if the game changes it
  // meanwhile.
  const std::size_t n = page.vehicle_count();
  rfactor2::rules::StandingsBuilder standings(n, page.f64(I::kLapDist));
  for (std::size_t i = 0; i < n; ++i) {
    const LmuRecord s = page.scoring(i);
    standings.add(driver_info(s, table), standing_of(s, page));
  }
  // finish is called on the moved builder, so nothing may be added after it.
  return std::move(standings).finish(now_ms);
}

extras::RFactor2 lmu_build_extras(const LmuPage& page) {
  extras::RFactor2 out;
  const auto car = page.player_car();
  if (!car) {
    // Sectors are reported from 1, so this is the same answer as a sector value of 0.
    out.current_sector = 1;
    return out;
  }
  const LmuRecord& s = car->scoring;
  const LmuRecord& t = car->telemetry;
  // The pit bit must go before 1 is added: 0x80000001 becomes 1 and is reported as sector 2. Left
  // in, it would give a large negative number.
  out.current_sector =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(t.get<std::int32_t>(T::kCurrentSector)) & ~kInPitLaneBit) +
      1;
  // All eight values are doubles matched by position, so the compiler would not notice two of them
  // swapped.
  rfactor2::rules::fill_sector_times(
      {s.f64(S::kCurSector1), s.f64(S::kCurSector2), s.f64(S::kLastSector1), s.f64(S::kLastSector2),
       s.f64(S::kLastLapTime), s.f64(S::kBestSector1), s.f64(S::kBestSector2), s.f64(S::kBestLapTime)},
      out);
  out.anti_stall_active = t.get<std::uint8_t>(T::kAntiStallActivated) != 0;
  out.push_to_pass_active = t.get<std::uint8_t>(T::kElectricBoostMotorState) != 0;
  out.energy_mode = s.get<std::int16_t>(S::kAttackMode);
  if (auto setup = scan_lmu_setups(page)) {
    out.setup_name = std::move(setup->name);
    out.setup_file_path = std::move(setup->path);
  }
  out.is_replay = s.get<std::int8_t>(S::kControl) == rfactor2::rules::kControlReplay;
  return out;
}

}  // namespace sim_bridge::lmu
