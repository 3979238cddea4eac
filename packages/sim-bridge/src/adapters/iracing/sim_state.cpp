/*
 * Copies replay and camera variables from a new snapshot into the shared state, then keeps the
 * snapshot itself.
 */
#include "adapters/iracing/sim_state.hpp"

namespace sim_bridge::iracing {

using namespace dashvane::iracing;

void apply_snapshot(IRacingSimState& state, std::shared_ptr<const IRacingSnapshot> snapshot) {
  // The pointer must not be null, since it is dereferenced at once.
  const IRacingSnapshot& s = *snapshot;
  if (auto v = read_var_i32(s, "ReplayFrameNum")) state.replay_frame = *v;
  if (auto v = read_var_i32(s, "ReplayFrameNumEnd")) state.replay_frame_end = *v;
  if (auto v = read_var_f64(s, "SessionTime")) state.session_time = *v;
  if (auto v = read_var_i32(s, "ReplayPlaySpeed")) {
    state.replay_speed = static_cast<float>(*v);
    state.replay_playing = *v != 0;
  }
  if (auto v = read_var_flags(s, "IsReplayPlaying"); v && !v->empty()) state.is_replay = v->front();
  if (auto v = read_var_i32(s, "CamGroupNumber")) state.camera_group = *v;
  if (auto v = read_var_i32(s, "CamCarIdx")) state.camera_car_idx = *v;
  // The move comes last; the state then shares ownership of the snapshot and drops its hold on the
  // previous one.
  state.snapshot = std::move(snapshot);
}

}  // namespace sim_bridge::iracing
