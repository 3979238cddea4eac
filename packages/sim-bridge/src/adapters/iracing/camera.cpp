// Replay and camera records and the broadcasts that drive them.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "adapters/iracing/records.hpp"

namespace sim_bridge::iracing {

using namespace dashvane::iracing;

namespace {

// Caps fast play and slow motion alike: 40x becomes 16x, and 1/40 becomes 1/16.
constexpr float kMaxReplayFactor = 16.0f;

struct DefaultGroup {
  std::int32_t id;
  const char* group;
  const char* camera;
};
// The size must match the number of rows. A missing row would be value-initialised, and its null
// pointers would then be turned into strings in camera_groups_from.
constexpr std::array<DefaultGroup, 11> kDefaultGroups{{
    {1, "Nose", "CamNose"},
    {2, "Gearbox", "CamGearbox"},
    {3, "Roll Bar", "CamRollBar"},
    {4, "Cockpit", "CamCockpit"},
    {5, "TV1", "CamTV1"},
    {6, "TV2", "CamTV2"},
    {7, "TV3", "CamTV3"},
    {8, "Chase", "CamChase"},
    {9, "Far Chase", "CamFarChase"},
    {10, "Rear Chase", "CamRearChase"},
    {11, "Blimp", "CamBlimp"},
}};

// Keeps the low 32 bits, so an oversized number wraps instead of being refused: 4294967297 becomes
// 1.
std::int32_t low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// A factor of at least 1 and at most 16, truncated to a whole number.
std::int32_t factor(float value) {
  // The cap must come before the cast, since casting a float beyond the int32 range is undefined.
  // Infinity, such as 1 / s for a tiny s, also ends up as 16.
  float capped = std::min(value, kMaxReplayFactor);
  return std::max(1, static_cast<std::int32_t>(std::trunc(capped)));
}

}  // namespace

// Packs the command into the low bits and `first` into the 16 bits above. The step through
// uint16_t stops a negative speed from sign-extending over higher bits: -2 is packed as 0xFFFE.
std::uintptr_t Broadcast::wparam() const {
  return static_cast<std::uintptr_t>(command) | (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(first)) << 16);
}

Broadcast replay_speed_broadcast(float s) {
  if (s == 0.0f) return {kReplaySetPlaySpeed, 0, 0};
  if (s == 1.0f) return {kReplaySetPlaySpeed, 1, 0};
  if (s > 1.0f) return {kReplaySetPlaySpeed, factor(s), 0};
  if (s < 0.0f) return {kReplaySetPlaySpeed, -factor(-s), 0};
  if (s > 0.0f) return {kReplaySetPlaySpeed, factor(1.0f / s), 1};
  return {kReplaySetPlaySpeed, 0, 0};  // not a number: stop
}

std::intptr_t camera_lparam(std::int32_t group) {
  return static_cast<std::intptr_t>(static_cast<std::uint16_t>(group));  // camera 0 in the high word
}

ReplayPosition replay_position_from(const IRacingSimState& state) {
  return ReplayPosition{state.replay_frame, state.replay_frame_end, state.session_time, state.replay_speed,
                        state.replay_playing};
}

// Accepts a null snapshot. The default groups are used only when the session lists no groups at
// all; they are not mixed with listed ones.
std::vector<CameraGroup> camera_groups_from(const IRacingSnapshot* snapshot) {
  std::vector<CameraGroup> groups;
  const auto* list = snapshot ? snapshot->session()["CameraInfo"]["Groups"].list() : nullptr;
  if (list && !list->empty()) {
    for (const auto& element : *list) {
      YamlRef g(&element);
      CameraGroup group;
      group.id = low32(g["GroupNum"].integer().value_or(0));
      group.name = std::string(g["GroupName"].text().value_or("Unknown"));
      const auto* cameras = g["Cameras"].list();
      if (cameras && !cameras->empty()) {
        for (const auto& camera : *cameras) {
          YamlRef c(&camera);
          group.cameras.push_back(CameraEntry{low32(c["CameraNum"].integer().value_or(0)),
                                              std::string(c["CameraName"].text().value_or("Unknown"))});
        }
      } else {
        // A group listed without cameras still gets one entry, numbered 1 and named like the
        // defaults, such as "CamCockpit" for "Cockpit".
        group.cameras.push_back(CameraEntry{1, "Cam" + group.name});
      }
      groups.push_back(std::move(group));
    }
    return groups;
  }
  for (const auto& d : kDefaultGroups) groups.push_back(CameraGroup{d.id, d.group, {CameraEntry{1, d.camera}}});
  return groups;
}

// The numbers come straight from the state; the session list serves only to find the group's name,
// which stays "Unknown" without a match.
CurrentCamera current_camera_from(const IRacingSimState& state) {
  std::string group_name = "Unknown";
  const auto* list = state.snapshot ? state.snapshot->session()["CameraInfo"]["Groups"].list() : nullptr;
  if (list) {
    for (const auto& element : *list) {
      YamlRef g(&element);
      // An element without a GroupNum yields an empty optional, which equals no number, so it is
      // passed over.
      if (g["GroupNum"].integer() == static_cast<std::int64_t>(state.camera_group)) {
        if (auto name = g["GroupName"].text()) group_name = std::string(*name);
        break;
      }
    }
  }
  return CurrentCamera{state.camera_group, state.camera_number, state.camera_car_idx, group_name,
                       "Cam" + std::to_string(state.camera_number)};
}

// The first driver with this index decides; a missing or unusable number there gives nullopt
// without looking further.
std::optional<std::uint16_t> car_number_of(const IRacingSnapshot* snapshot, std::int32_t car_idx) {
  const auto* drivers = snapshot ? snapshot->session()["DriverInfo"]["Drivers"].list() : nullptr;
  if (!drivers) return std::nullopt;
  for (const auto& element : *drivers) {
    YamlRef d(&element);
    if (d["CarIdx"].integer() != static_cast<std::int64_t>(car_idx)) continue;
    auto number = d["CarNumber"].text();
    if (!number) return std::nullopt;
    std::string_view digits = *number;
    // std::from_chars does not accept a leading plus, so one is removed first. "+12" gives 12,
    // while "++12" fails the digit test below.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    std::uint16_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits alone may still not fit in 16 bits: "70000" reports an out-of-range error and yields
    // nullopt.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace sim_bridge::iracing
