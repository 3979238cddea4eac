// The session of the live page, and the diagnostic dump of its main fields.
#include <algorithm>
#include <array>

#include "adapters/lmu/lmu_getters.hpp"
#include "adapters/rfactor2/rules.hpp"
#include "adapters/rfactor2/track_layout.hpp"
#include "shell/log.hpp"

namespace sim_bridge::lmu {
namespace {

namespace L = layout;
namespace I = layout::info;
namespace S = layout::scoring;
namespace T = layout::telemetry;
namespace W = layout::wheel;

// Logs the player's values as the page holds them, mostly without the conversions of the getters,
// so that a wrong record can be traced to the page or to the bridge. It does not test the log
// level itself; lmu_write_dump does so before calling it.
void dump_player(const LmuPage& page, const LmuPlayerCar& car, std::uint32_t n) {
  const LmuRecord& s = car.scoring;
  const LmuRecord& t = car.telemetry;
  kLog.info(
      "[shm dump #{}] PLAYER SCORING[{}] \u2014 driver: '{}', vehicle_name: '{}', class: '{}', veh_filename: '{}', "
      "pit_group: '{}', upgrade_pack: '{}'",
      n, car.slot, s.text(S::kDriverName, S::kDriverNameSize), s.text(S::kVehicleName, S::kVehicleNameSize),
      s.text(S::kVehicleClass, S::kVehicleClassSize), s.text(S::kVehFilename, S::kVehFilenameSize),
      s.text(S::kPitGroup, S::kPitGroupSize), s.text(S::kUpgradePack, S::kUpgradePackSize));
  kLog.info(
      "[shm dump #{}] PLAYER SCORING \u2014 place: {}, laps: {}, sector: {}, in_pits: {}, pit_state: {}, finish: {}, "
      "control: {}, is_player: {}, steam_id: {}",
      n, s.get<std::uint8_t>(S::kPlace), s.get<std::int16_t>(S::kTotalLaps), s.get<std::int8_t>(S::kSector),
      s.get<std::uint8_t>(S::kInPits), s.get<std::uint8_t>(S::kPitState), s.get<std::int8_t>(S::kFinishStatus),
      s.get<std::int8_t>(S::kControl), s.get<std::uint8_t>(S::kIsPlayer), s.get<std::uint64_t>(S::kSteamID));
  kLog.info(
      "[shm dump #{}] PLAYER SCORING \u2014 best_lap: {:.3f}, last_lap: {:.3f}, best_s1: {:.3f}, best_s2: {:.3f}, "
      "last_s1: {:.3f}, last_s2: {:.3f}, lap_dist: {:.1f}",
      n, s.f64(S::kBestLapTime), s.f64(S::kLastLapTime), s.f64(S::kBestSector1), s.f64(S::kBestSector2),
      s.f64(S::kLastSector1), s.f64(S::kLastSector2), s.f64(S::kLapDist));
  // The page is read here for velocity components only, so the speed is worked out for the log. It
  // stays a double, unlike the float in the telemetry record.
  const double speed = rfactor2::rules::length(t.f64(T::kLocalVel), t.f64(T::kLocalVel + 8), t.f64(T::kLocalVel + 16));
  // The telemetry record carries its own vehicle name. Printed beside the scoring record's name
  // above, it lets a reader see whether both records describe the same car.
  kLog.info(
      "[shm dump #{}] PLAYER TELEM \u2014 vehicle_name: '{}', gear: {}, rpm: {:.0f}, max_rpm: {:.0f}, speed: {:.1f} "
      "m/s, "
      "fuel: {:.2f}/{:.1f}",
      n, t.text(T::kVehicleName, 64), t.get<std::int32_t>(T::kGear), t.f64(T::kEngineRPM), t.f64(T::kEngineMaxRPM),
      speed, t.f64(T::kFuel), t.f64(T::kFuelCapacity));
  kLog.info(
      "[shm dump #{}] PLAYER TELEM \u2014 throttle: {:.2f}, brake: {:.2f}, steering: {:.2f}, clutch: {:.2f}, "
      "water_temp: {:.1f}, oil_temp: {:.1f}",
      n, t.f64(T::kUnfilteredThrottle), t.f64(T::kUnfilteredBrake), t.f64(T::kUnfilteredSteering),
      t.f64(T::kUnfilteredClutch), t.f64(T::kEngineWaterTemp), t.f64(T::kEngineOilTemp));
  // The ride heights are printed unscaled with four decimals: 0.0525 here is 52.5 in the extended
  // telemetry, which multiplies by 1000.
  kLog.info(
      "[shm dump #{}] PLAYER TELEM \u2014 front_compound: '{}', rear_compound: '{}', delta_best: {:.3f}, "
      "front_ride_h: {:.4f}, rear_ride_h: {:.4f}, drag: {:.2f}, front_df: {:.2f}, rear_df: {:.2f}",
      n, t.text(T::kFrontTireCompoundName, T::kCompoundNameSize),
      t.text(T::kRearTireCompoundName, T::kCompoundNameSize), t.f64(T::kDeltaBest), t.f64(T::kFrontRideHeight),
      t.f64(T::kRearRideHeight), t.f64(T::kDrag), t.f64(T::kFrontDownforce), t.f64(T::kRearDownforce));
  // The order must match the page's wheel order, which lmu_build_extended_telemetry relies on too:
  // index 2 is the rear left.
  static constexpr std::array<const char*, 4> kWheelNames{"FL", "FR", "RL", "RR"};
  for (std::size_t i = 0; i < 4; ++i) {
    // Each wheel record starts a whole number of kWheelSize strides after the first, counted from
    // this car's telemetry record.
    const LmuRecord w(page, t.base() + T::kWheels + i * T::kWheelSize);
    // Pressure, wear and the three tread temperatures are shown as stored, with the temperatures
    // marked K, before the rules or a cast to float touch them.
    kLog.info(
        "[shm dump #{}] WHEEL {} \u2014 pressure: {:.1f}, wear: {:.3f}, temp: [{:.1f},{:.1f},{:.1f}]K, brake_temp: "
        "{:.1f}, "
        "grip: {:.3f}, load: {:.0f}, surface: '{}', flat: {}, camber: {:.3f}",
        n, kWheelNames[i], w.f64(W::kPressure), w.f64(W::kWear), w.f64(W::kTemperature), w.f64(W::kTemperature + 8),
        w.f64(W::kTemperature + 16), w.f64(W::kBrakeTemp), w.f64(W::kGripFract), w.f64(W::kTireLoad),
        w.text(W::kTerrainName, W::kTerrainNameSize), w.get<std::uint8_t>(W::kFlat), w.f64(W::kCamber));
  }
}

}  // namespace

// Builds the session from the page's session record and adds two things from the player's car: the
// completed laps and the flags. A page without a player car still gives a session, with
// laps_completed left at its default.
SessionInfo lmu_build_session(const LmuPage& page) {
  const LmuRecord info = page.info();
  const auto car = page.player_car();
  SessionInfo out;
  out.session_type = rfactor2::rules::session_type(info.get<std::int32_t>(I::kSession));
  out.session_state = rfactor2::rules::session_state(info.get<std::uint8_t>(I::kGamePhase));

  const std::string track_text = info.text(I::kTrackName, I::kTrackNameSize);
  const rfactor2::TrackName track = rfactor2::split_track_layout(track_text);
  // The id keeps the page's whole track text, while name, config and display name come from
  // splitting it. An empty text leaves the id as it was constructed.
  if (!track_text.empty()) out.track.id = track_text;
  out.track.name = track.name;
  out.track.config = track.layout;
  out.track.display_name = track.display;
  out.track.length = f32(info.f64(I::kLapDist));

  out.weather.ambient_temp = f32(info.f64(I::kAmbientTemp));
  out.weather.track_temp = f32(info.f64(I::kTrackTemp));
  // The wind is a vector of three doubles 8 bytes apart; fill_wind writes its result straight into
  // the weather record.
  rfactor2::rules::fill_wind(info.f64(I::kWind), info.f64(I::kWind + 8), info.f64(I::kWind + 16), out.weather);
  out.weather.rain = f32(info.f64(I::kRaining));
  const double wetness = info.f64(I::kAvgPathWetness);
  out.weather.track_wetness = f32(wetness);
  // The double is compared, not the float stored above. A wetness of exactly 0.1 counts as dry,
  // but narrowed to float it would come out slightly larger and count as wet; 0.15 is wet either
  // way.
  out.weather.is_wet = wetness > 0.1;

  out.time_remaining = rfactor2::rules::time_remaining(info.f64(I::kEndET), info.f64(I::kCurrentET));
  // Zero or a negative limit leaves laps_total unset, so a reader can tell "no lap limit given"
  // from a number of laps.
  if (const auto laps = info.get<std::int32_t>(I::kMaxLaps); laps > 0) out.laps_total = laps;
  // Stays empty without a player car, so session_flag can tell that case from a player whose flags
  // are all zero.
  std::optional<rfactor2::rules::PlayerFlags> player;
  if (car) {
    out.laps_completed = car->scoring.get<std::int16_t>(S::kTotalLaps);
    player = rfactor2::rules::PlayerFlags{car->scoring.get<std::int8_t>(S::kFinishStatus),
                                          car->scoring.get<std::uint8_t>(S::kFlag)};
  }
  // Called after the block above, because the session's flag depends on the player's flags as well
  // as on the yellow state.
  out.flag = rfactor2::rules::session_flag(player, info.get<std::int8_t>(I::kYellowFlagState));
  out.car_count = static_cast<std::int32_t>(page.vehicle_count());
  out.is_active = info.get<std::uint8_t>(I::kInRealtime) != 0;
  return out;
}

// The counter is created at the first call, which the language makes thread-safe, and all adapters
// in the process share it. It is returned by reference so that callers can both count and reset
// it.
std::atomic<std::uint32_t>& lmu_dump_counter() {
  static std::atomic<std::uint32_t> counter{0};
  return counter;
}

// The number n only labels the lines, so that those of one dump can be found together in a log.
// The function does not touch the counter; choosing when to dump is the caller's part.
void lmu_write_dump(const LmuPage& page, LmuVehicleLookup& table, std::uint32_t n) {
  // The values are gathered only when the lines will be written.
  if (!shell::log::enabled(kLog.name, shell::log::Level::info)) return;
  const LmuRecord info = page.info();
  kLog.info(
      "[shm dump #{}] PATHS \u2014 user_data: '{}', plugins_folder: '{}', player_profile: '{}', custom_vars: '{}'", n,
      page.text(L::kUserData, L::kPathSize), page.text(L::kPluginsFolder, L::kPathSize),
      page.text(L::kPlayerProfile, L::kPathSize), page.text(L::kCustomVariables, L::kPathSize));
  // These values belong to the page as a whole, so they are read from the page itself and not
  // through the session record. The event counters show whether the game was still writing when
  // the dump was made.
  kLog.info(
      "[shm dump #{}] GENERIC \u2014 game_version: {}, ffb_torque: {:.2f}, events: telem={}, scoring={}, "
      "session_start={}, session_end={}, enter_rt={}, exit_rt={}",
      n, page.get<std::int32_t>(L::kGameVersion), page.get<float>(L::kFfbTorque),
      page.get<std::uint32_t>(L::kCounterTelemetry), page.get<std::uint32_t>(L::kCounterScoring),
      page.get<std::uint32_t>(L::kCounterSessionStart), page.get<std::uint32_t>(L::kCounterSessionEnd),
      page.get<std::uint32_t>(L::kCounterEnterRealtime), page.get<std::uint32_t>(L::kCounterExitRealtime));
  // This line prints raw_vehicle_count, whereas the loop and the no-player line below use
  // vehicle_count, so the two numbers need not agree.
  kLog.info(
      "[shm dump #{}] SESSION \u2014 track: '{}', session: {}, game_phase: {}, in_realtime: {}, vehicles: {}, "
      "max_laps: {}, lap_dist: {:.1f}, current_et: {:.1f}, end_et: {:.1f}",
      n, info.text(I::kTrackName, I::kTrackNameSize), info.get<std::int32_t>(I::kSession),
      info.get<std::uint8_t>(I::kGamePhase), info.get<std::uint8_t>(I::kInRealtime), page.raw_vehicle_count(),
      info.get<std::int32_t>(I::kMaxLaps), info.f64(I::kLapDist), info.f64(I::kCurrentET), info.f64(I::kEndET));
  // The text sizes 32, 64 and 32 are written out here instead of coming from the layout's
  // constants, so a change of layout has to be followed by hand.
  kLog.info(
      "[shm dump #{}] SESSION \u2014 player_name: '{}', plr_file: '{}', server: '{}', raining: {:.2f}, "
      "ambient: {:.1f}\u00b0, track: {:.1f}\u00b0, wetness: {:.2f}",
      n, info.text(I::kPlayerName, 32), info.text(I::kPlrFileName, 64), info.text(I::kServerName, 32),
      info.f64(I::kRaining), info.f64(I::kAmbientTemp), info.f64(I::kTrackTemp), info.f64(I::kAvgPathWetness));
  if (const auto car = page.player_car()) {
    dump_player(page, *car, n);
  } else {
    kLog.info("[shm dump #{}] No player found among {} vehicles", n, page.vehicle_count());
  }
  int others = 0;
  // At most three other cars are logged, to keep the dump short on a full grid. The player is
  // skipped without being counted: with the player in slot 1 of five, slots 0, 2 and 3 are logged.
  // The count is read once before the loop.
  for (std::size_t i = 0, count = page.vehicle_count(); i < count && others < 3; ++i) {
    const LmuRecord s = page.scoring(i);
    if (s.get<std::uint8_t>(S::kIsPlayer) != 0) continue;
    ++others;
    kLog.info(
        "[shm dump #{}] OTHER[{}] \u2014 driver: '{}', vehicle_name: '{}', veh_filename: '{}', class: '{}', place: {}, "
        "control: {}",
        n, i, s.text(S::kDriverName, S::kDriverNameSize), s.text(S::kVehicleName, S::kVehicleNameSize),
        s.text(S::kVehFilename, S::kVehFilenameSize), s.text(S::kVehicleClass, S::kVehicleClassSize),
        s.get<std::uint8_t>(S::kPlace), s.get<std::int8_t>(S::kControl));
  }
  // The lock lasts only to the end of this statement, so the table is free again before the line
  // is written. This is also the last line of a dump, with or without a player.
  const std::size_t entries = table.lock()->size();
  kLog.info("[shm dump #{}] Vehicle lookup: {} entries loaded", n, entries);
}

}  // namespace sim_bridge::lmu
