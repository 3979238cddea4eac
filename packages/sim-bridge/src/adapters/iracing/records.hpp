// The iRacing adapter's records, built from one snapshot (pure functions; the adapter takes
// the locks and the connection checks).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/iracing/sim_state.hpp"
#include "dashvane/iracing/session_info.hpp"
#include "sim_bridge/types.hpp"

namespace sim_bridge::iracing {

using dashvane::iracing::YamlRef;

// ---- rules shared by the records ----

// The first word of a track length text ("5.51 km") in metres; nothing when it does not parse.
std::optional<float> track_length_metres(std::string_view text);
// An integer (iRacing writes the limit unquoted) or a text "+17", "-3", "17": that number;
// anything else (a word, spaces, out of the int32 range): 0.
std::int32_t parse_incident_limit(YamlRef value);
// "#" and six hex digits: the low 24 bits of an integer, or a hex text without its "0x"
// prefixes; anything else (a text that is not a hex colour included) gives "#FFFFFF".
std::string colour_of(YamlRef value);

// ---- telemetry ----

SimTelemetry telemetry_from(const IRacingSnapshot& snapshot);
ExtendedTelemetry empty_extended_telemetry();

// ---- session and extras ----

SessionInfo session_from(const IRacingSnapshot& snapshot);
SessionInfo empty_session();
SimSessionType session_type_of(std::string_view session_name);
SessionFlag session_flag_of(std::uint32_t flags);
extras::IRacing extras_from(const IRacingSimState& state);

// ---- drivers and standings ----

Standings standings_from(const IRacingSnapshot& snapshot, std::uint64_t now_ms);
// The driver of one car as the standings describe it (a pace car marked as one); nothing when the
// session information lists no driver with that car index.
std::optional<DriverInfo> driver_from(const IRacingSnapshot& snapshot, std::int32_t car_idx);
DriverInfo empty_driver();

// ---- replay and camera ----

ReplayPosition replay_position_from(const IRacingSimState& state);
std::vector<CameraGroup> camera_groups_from(const IRacingSnapshot* snapshot);
CurrentCamera current_camera_from(const IRacingSimState& state);
// One broadcast of iRacing's window message: wParam carries the command in its low 16 bits
// and the first argument in its high 16 bits, lParam the second argument.
struct Broadcast {
  std::uint16_t command = 0;
  std::int32_t first = 0;    // its low 16 bits are sent
  std::intptr_t second = 0;  // sent as is
  std::uintptr_t wparam() const;
  bool operator==(const Broadcast&) const = default;
};
inline constexpr std::uint16_t kCamSwitchPos = 0;
inline constexpr std::uint16_t kCamSwitchNum = 1;
inline constexpr std::uint16_t kReplaySetPlaySpeed = 3;
inline constexpr std::uint16_t kReplaySetPlayPosition = 4;
inline constexpr std::int32_t kReplayPositionBegin = 0;

// The play-speed broadcast for a requested speed: stop, normal, fast forward or rewind up to
// 16 times, slow motion down to 1/16.
Broadcast replay_speed_broadcast(float speed);
// The camera switch to a group, camera 0, in lParam.
std::intptr_t camera_lparam(std::int32_t group);

// The car number of the driver with `car_idx`, when it is a plain unsigned 16-bit number.
std::optional<std::uint16_t> car_number_of(const IRacingSnapshot* snapshot, std::int32_t car_idx);

}  // namespace sim_bridge::iracing
