// The iRacing adapter's shared state: the latest snapshot with the replay and camera values
// that the state updater copies out of it (and that the replay and camera commands set at
// once, until the next pass reports iRacing's own).
#pragma once

#include <cstdint>
#include <memory>

#include "dashvane/iracing/var_data.hpp"

namespace sim_bridge::iracing {

using dashvane::iracing::IRacingSnapshot;

struct IRacingSimState {
  std::shared_ptr<const IRacingSnapshot> snapshot;
  double session_time = 0.0;  // s
  std::int32_t replay_frame = 0;
  std::int32_t replay_frame_end = 0;
  float replay_speed = 1.0f;
  std::int32_t camera_group = 1;
  std::int32_t camera_number = 1;  // never reported by iRacing: stays 1
  std::int32_t camera_car_idx = 0;
  bool replay_playing = false;
  // "IsReplayPlaying": the game plays a replay (a replay file, or the replay of a live session)
  // instead of the session being driven.
  bool is_replay = false;
};

// Stores a new snapshot with the replay and camera variables it holds; a variable that is
// missing leaves its field as it was.
void apply_snapshot(IRacingSimState& state, std::shared_ptr<const IRacingSnapshot> snapshot);

}  // namespace sim_bridge::iracing
