// Replay and camera control over iRacing's broadcast window message.
#include <fmt/format.h>

#include "adapters/iracing/iracing_adapter.hpp"
#include "adapters/iracing/log.hpp"
#include "platform/window.hpp"

namespace sim_bridge::iracing {

namespace {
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
  auto sent = platform::window::broadcast(*id, message.wparam(), message.second);
  if (!sent) {
    return std::unexpected(
        BridgeError::internal(fmt::format("Failed to send the iRacing broadcast message: {}", sent.error())));
  }
  return {};
}

BridgeResult<ReplayPosition> IRacingAdapter::iracing_replay_position() const {
  if (auto ok = check_reader(); !ok) return std::unexpected(ok.error());
  return replay_position_from(*sim_state_->read());
}

BridgeResult<void> IRacingAdapter::iracing_replay_play() {
  if (auto ok = check_reader(); !ok) return ok;
  kReaderLog.info("Sending replay PLAY command");
  if (auto sent = broadcast({kReplaySetPlaySpeed, 1, 0}); !sent) return sent;
  auto state = sim_state_->write();
  state->replay_playing = true;
  state->replay_speed = 1.0f;
  return {};
}

BridgeResult<void> IRacingAdapter::iracing_replay_pause() {
  if (auto ok = check_reader(); !ok) return ok;
  kReaderLog.info("Sending replay PAUSE command");
  if (auto sent = broadcast({kReplaySetPlaySpeed, 0, 0}); !sent) return sent;
  auto state = sim_state_->write();
  state->replay_playing = false;
  state->replay_speed = 0.0f;
  return {};
}

BridgeResult<void> IRacingAdapter::iracing_replay_set_speed(float speed) {
  if (auto ok = check_reader(); !ok) return ok;
  kReaderLog.info("Setting replay speed to {}", speed);
  if (auto sent = broadcast(replay_speed_broadcast(speed)); !sent) return sent;
  auto state = sim_state_->write();
  state->replay_speed = speed;
  state->replay_playing = speed != 0.0f;
  return {};
}

BridgeResult<void> IRacingAdapter::iracing_replay_seek(std::int32_t frame) {
  if (auto ok = check_reader(); !ok) return ok;
  kReaderLog.info("Seeking to replay frame {}", frame);
  if (auto sent = broadcast({kReplaySetPlayPosition, kReplayPositionBegin, static_cast<std::intptr_t>(frame)}); !sent) {
    return sent;
  }
  sim_state_->write()->replay_frame = frame;
  return {};
}

BridgeResult<std::vector<CameraGroup>> IRacingAdapter::iracing_camera_groups() const {
  if (auto ok = check_reader(); !ok) return std::unexpected(ok.error());
  auto state = sim_state_->read();
  return camera_groups_from(state->snapshot.get());
}

BridgeResult<CurrentCamera> IRacingAdapter::iracing_current_camera() const {
  if (auto ok = check_reader(); !ok) return std::unexpected(ok.error());
  return current_camera_from(*sim_state_->read());
}

BridgeResult<void> IRacingAdapter::iracing_set_camera_group(std::int32_t group) {
  if (auto ok = check_reader(); !ok) return ok;
  kReaderLog.info("Switching to camera group {}", group);
  if (auto sent = broadcast({kCamSwitchPos, 0, camera_lparam(group)}); !sent) return sent;
  sim_state_->write()->camera_group = group;
  return {};
}

BridgeResult<void> IRacingAdapter::iracing_set_camera_target(std::int32_t car_idx) {
  if (auto ok = check_reader(); !ok) return ok;
  std::int32_t group = 0;
  std::optional<std::uint16_t> number;
  {
    auto state = sim_state_->read();
    group = state->camera_group;
    number = car_number_of(state->snapshot.get(), car_idx);
  }
  Broadcast message;
  if (number) {
    kReaderLog.info("Setting camera target to car #{} (idx {}) with camera group {}", *number, car_idx, group);
    message = {kCamSwitchNum, *number, camera_lparam(group)};
  } else {
    kReaderLog.info("Setting camera target to car idx {} (using position fallback) with camera group {}", car_idx,
                    group);
    // The position is the car index plus one, taken in 64 bits so that the last index cannot
    // overflow; only its low 16 bits are sent.
    auto position = static_cast<std::int64_t>(car_idx) + 1;
    message = {kCamSwitchPos, static_cast<std::int32_t>(static_cast<std::uint16_t>(position)), camera_lparam(group)};
  }
  if (auto sent = broadcast(message); !sent) return sent;
  sim_state_->write()->camera_car_idx = car_idx;
  return {};
}

}  // namespace sim_bridge::iracing
