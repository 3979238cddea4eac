// The one interface through which the bridge talks to a simulator.
//
// The registry holds each adapter behind its own fair read/write lock: the const operations
// are the shared ones (called under the read lock, so they may only change state the adapter
// guards itself: atomic flags, its snapshot's own lock), the others are exclusive (called
// under the write lock). The bridge's operations that wait (connect, the data getters) are
// plain blocking calls: every command runs as a task on the runtime's pool, which is sized for
// tasks that block, and a task holds its locks only for the call. No operation may wait
// without a bound.
#pragma once

#include "sim_bridge/error.hpp"
#include "sim_bridge/telemetry_channel.hpp"
#include "sim_bridge/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim_bridge {

class SimAdapter {
 public:
  virtual ~SimAdapter() = default;

  // The kind this adapter serves; constant for its life. The registry finds adapters by it.
  // simulator(), status() and is_connected() take none of the registry's locks: the bridge asks
  // them while another operation (a connect that waits seconds for a game in its menus) holds
  // the adapter's write lock, so they read only state the adapter keeps safe itself (atomics).
  virtual SimulatorKind simulator() const = 0;
  virtual AdapterCapabilities capabilities() const = 0;
  // Opens the simulator's interface and starts the background task; succeeds only when the
  // adapter is connected afterwards.
  virtual BridgeResult<void> connect() = 0;
  // Marks the adapter disconnected and gives up its own reference to the interface.
  virtual BridgeResult<void> disconnect() = 0;
  virtual ConnectionStatus status() const = 0;
  virtual bool is_connected() const = 0;  // never waits
  virtual BridgeResult<SimTelemetry> get_telemetry() const = 0;
  virtual BridgeResult<ExtendedTelemetry> get_extended_telemetry() const = 0;
  virtual BridgeResult<TelemetryReceiver> subscribe_telemetry() = 0;
  virtual BridgeResult<void> unsubscribe_telemetry() = 0;
  virtual BridgeResult<SessionInfo> get_session() const = 0;
  virtual BridgeResult<Standings> get_standings() const = 0;
  virtual BridgeResult<DriverInfo> get_driver(std::int32_t car_idx) const = 0;
  virtual BridgeResult<DriverInfo> get_player() const = 0;
  virtual BridgeResult<SimExtras> get_extras() const = 0;

  // Settings passed by "configure_sim"; unknown keys are ignored.
  virtual void configure(std::string_view key, std::string_view value);
  // A setting or a value derived from them; none when unknown.
  virtual std::optional<std::string> get_config(std::string_view key) const;
  // Makes the configured settings take effect and gives the resulting status.
  virtual BridgeResult<ConnectionStatus> apply_config();
};

// iRacing's replay and camera control, reached through the registry's typed handle whichever
// adapter is active. The queries are shared operations, the rest exclusive.
class IRacingSimAdapter : public SimAdapter {
 public:
  virtual BridgeResult<ReplayPosition> iracing_replay_position() const = 0;
  virtual BridgeResult<void> iracing_replay_play() = 0;
  virtual BridgeResult<void> iracing_replay_pause() = 0;
  virtual BridgeResult<void> iracing_replay_set_speed(float speed) = 0;
  virtual BridgeResult<void> iracing_replay_seek(std::int32_t frame) = 0;
  virtual BridgeResult<std::vector<CameraGroup>> iracing_camera_groups() const = 0;
  virtual BridgeResult<CurrentCamera> iracing_current_camera() const = 0;
  virtual BridgeResult<void> iracing_set_camera_group(std::int32_t group) = 0;
  virtual BridgeResult<void> iracing_set_camera_target(std::int32_t car_idx) = 0;
};

}  // namespace sim_bridge
