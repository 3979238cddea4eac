// Replay and camera control over iRacing's broadcast window message.
#include <fmt/format.h>

#include "adapters/iracing/iracing_adapter.hpp"
#include "adapters/iracing/log.hpp"
#include "platform/window.hpp"
#include "shell/try.hpp"

namespace sim_bridge::iracing {

namespace {
// Windows returns one id for one message name in every process of the session, so this spelling is
// what ties the adapter to the simulator.
constexpr std::string_view kBroadcastMessage = "IRSDK_BROADCASTMSG";
}  // namespace

// Registering a name the system already knows gives the same id again, so each broadcast asks
// for it; a failed registration or broadcast is the operation's failure, and the state is then
// left as it was.
BridgeResult<void> IRacingAdapter::broadcast(const Broadcast& message) const {
  auto id = platform::window::register_message(kBroadcastMessage);
  if (!id) {
    return std::unexpected(
        BridgeError::internal(fmt::format("Failed to register the iRacing broadcast message: {}", id.error())));
  }
  // The command and first argument travel packed together: command 3 with first argument 1 becomes
  // 0x00010003. The second argument goes separately at full width.
  auto sent = platform::window::broadcast(*id, message.wparam(), message.second);
  if (!sent) {
    return std::unexpected(
        BridgeError::internal(fmt::format("Failed to send the iRacing broadcast message: {}", sent.error())));
  }
  return {};
}

BridgeResult<ReplayPosition> IRacingAdapter::iracing_replay_position() const {
  VANTOREL_TRY(check_reader());
  // The read access lasts until the end of this statement, so the record is built from one
  // consistent state.
  return replay_position_from(*sim_state_->read());
}

BridgeResult<void> IRacingAdapter::iracing_replay_play() {
  VANTOREL_TRY(check_reader());
  kReaderLog.info("Sending replay PLAY command");
  // Speed 1 with second argument 0 is normal forward play; pausing sends the same command with
  // speed 0.
  VANTOREL_TRY(broadcast({kReplaySetPlaySpeed, 1, 0}));
  auto state = sim_state_->write();
  state->replay_playing = true;
  state->replay_speed = 1.0f;
  return {};
}

BridgeResult<void> IRacingAdapter::iracing_replay_pause() {
  VANTOREL_TRY(check_reader());
  kReaderLog.info("Sending replay PAUSE command");
  VANTOREL_TRY(broadcast({kReplaySetPlaySpeed, 0, 0}));
  auto state = sim_state_->write();
  state->replay_playing = false;
  state->replay_speed = 0.0f;
  return {};
}

BridgeResult<void> IRacingAdapter::iracing_replay_set_speed(float speed) {
  VANTOREL_TRY(check_reader());
  kReaderLog.info("Setting replay speed to {}", speed);
  VANTOREL_TRY(broadcast(replay_speed_broadcast(speed)));
  // The shared state is written only after the broadcast went through, so a failed command leaves
  // the old values visible. The speed is stored as requested, and a negative one (rewind) counts
  // as playing because only zero means paused. The next snapshot that holds "ReplayPlaySpeed"
  // replaces both fields.
  auto state = sim_state_->write();
  state->replay_speed = speed;
  state->replay_playing = speed != 0.0f;
  return {};
}

BridgeResult<void> IRacingAdapter::iracing_replay_seek(std::int32_t frame) {
  VANTOREL_TRY(check_reader());
  kReaderLog.info("Seeking to replay frame {}", frame);
  // The frame counts from the beginning of the replay. It is sent as the second argument because
  // the first keeps only 16 bits: frame 100000 would not fit there.
  VANTOREL_TRY(broadcast({kReplaySetPlayPosition, kReplayPositionBegin, static_cast<std::intptr_t>(frame)}));
  sim_state_->write()->replay_frame = frame;
  return {};
}

BridgeResult<std::vector<CameraGroup>> IRacingAdapter::iracing_camera_groups() const {
  VANTOREL_TRY(check_reader());
  auto state = sim_state_->read();
  // Before the first snapshot this passes a null pointer. The named read access keeps the snapshot
  // in place while the groups are built.
  return camera_groups_from(state->snapshot.get());
}

BridgeResult<CurrentCamera> IRacingAdapter::iracing_current_camera() const {
  VANTOREL_TRY(check_reader());
  return current_camera_from(*sim_state_->read());
}

BridgeResult<void> IRacingAdapter::iracing_set_camera_group(std::int32_t group) {
  VANTOREL_TRY(check_reader());
  kReaderLog.info("Switching to camera group {}", group);
  VANTOREL_TRY(broadcast({kCamSwitchPos, 0, camera_lparam(group)}));
  // Only the group changes here; the target car keeps its stored value.
  sim_state_->write()->camera_group = group;
  return {};
}

BridgeResult<void> IRacingAdapter::iracing_set_camera_target(std::int32_t car_idx) {
  VANTOREL_TRY(check_reader());
  std::int32_t group = 0;
  std::optional<std::uint16_t> number;
  {
    // The group and the car number are taken under one read access, so they belong to the same
    // state. The block ends that access before the broadcast and before write() is called on the
    // same state.
    auto state = sim_state_->read();
    group = state->camera_group;
    number = car_number_of(state->snapshot.get(), car_idx);
  }
  Broadcast message;
  if (number) {
    kReaderLog.info("Setting camera target to car #{} (idx {}) with camera group {}", *number, car_idx, group);
    // Switching by car number is preferred whenever the session information yields one, and the
    // current group is sent along so that the view keeps its camera group.
    message = {kCamSwitchNum, *number, camera_lparam(group)};
  } else {
    kReaderLog.info("Setting camera target to car idx {} (using position fallback) with camera group {}", car_idx,
                    group);
    // The position is the car index plus one, taken in 64 bits so that the last index cannot
    // overflow; only its low 16 bits are sent.
    auto position = static_cast<std::int64_t>(car_idx) + 1;
    // Car index 3 is sent as position 4; the cast through an unsigned 16-bit type keeps the value
    // between 0 and 65535.
    message = {kCamSwitchPos, static_cast<std::int32_t>(static_cast<std::uint16_t>(position)), camera_lparam(group)};
  }
  VANTOREL_TRY(broadcast(message));
  sim_state_->write()->camera_car_idx = car_idx;
  return {};
}

}  // namespace sim_bridge::iracing
