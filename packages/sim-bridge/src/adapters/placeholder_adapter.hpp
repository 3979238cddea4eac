// Stands in for an adapter whose folder has not delivered it yet: it reports its kind and
// stays disconnected, so the registry, auto-detection and the commands work around it.
#pragma once

#include "sim_bridge/adapter.hpp"

#include <string>

namespace sim_bridge {

// The base is a parameter so that one set of refusals can serve both the plain adapter interface
// and a wider one such as IRacingSimAdapter. The kind given at construction supplies the names and
// messages.
template <class Base = SimAdapter>
class PlaceholderAdapter : public Base {
 public:
  explicit PlaceholderAdapter(SimulatorKind kind) : kind_(kind) {}

  SimulatorKind simulator() const override { return kind_; }
  AdapterCapabilities capabilities() const override {
    // Only the kind and the name are filled in; every other field keeps its default, so nothing is
    // announced here as supported.
    AdapterCapabilities caps;
    caps.simulator = kind_;
    caps.adapter_name = name();
    return caps;
  }
  // Connecting fails with its own error, adapter unavailable, while the getters answer not
  // connected. A caller can thus tell an adapter that this build lacks from a game that is not
  // running.
  BridgeResult<void> connect() override { return std::unexpected(unavailable()); }
  // There is never a connection to end, so this succeeds and can be called at any time, also
  // repeatedly.
  BridgeResult<void> disconnect() override { return {}; }
  ConnectionStatus status() const override {
    // The connection fields are left at their defaults; only the kind and the name are set.
    ConnectionStatus s;
    s.simulator = kind_;
    s.adapter = name();
    return s;
  }
  bool is_connected() const override { return false; }
  BridgeResult<SimTelemetry> get_telemetry() const override { return std::unexpected(not_connected()); }
  BridgeResult<ExtendedTelemetry> get_extended_telemetry() const override { return std::unexpected(not_connected()); }
  // Subscribing works without a connection: the receiver comes from this object's own hub, into
  // which no method of this class publishes.
  BridgeResult<TelemetryReceiver> subscribe_telemetry() override { return hub_.subscribe(); }
  BridgeResult<void> unsubscribe_telemetry() override {
    hub_.unsubscribe();
    return {};
  }
  BridgeResult<SessionInfo> get_session() const override { return std::unexpected(not_connected()); }
  BridgeResult<Standings> get_standings() const override { return std::unexpected(not_connected()); }
  // The index is ignored, since no car can be looked up.
  BridgeResult<DriverInfo> get_driver(std::int32_t) const override { return std::unexpected(not_connected()); }
  BridgeResult<DriverInfo> get_player() const override { return std::unexpected(not_connected()); }
  BridgeResult<SimExtras> get_extras() const override { return std::unexpected(not_connected()); }

 protected:
  // Protected rather than private because the iRacing placeholder below builds its own refusals
  // with it.
  BridgeError not_connected() const { return BridgeError::not_connected(std::string(display_name(kind_)) + " not connected"); }

 private:
  std::string name() const { return std::string(display_name(kind_)); }
  BridgeError unavailable() const {
    return BridgeError::adapter_unavailable(std::string(display_name(kind_)) + " adapter is not available in this build");
  }

  SimulatorKind kind_;
  TelemetryHub hub_;
};

// iRacing's placeholder also answers the replay and camera operations, as not connected.
class PlaceholderIRacingAdapter final : public PlaceholderAdapter<IRacingSimAdapter> {
 public:
  // The base's name can be written without its template argument here, as the class inherits it;
  // it means PlaceholderAdapter<IRacingSimAdapter>.
  PlaceholderIRacingAdapter() : PlaceholderAdapter(SimulatorKind::IRacing) {}
  BridgeResult<ReplayPosition> iracing_replay_position() const override { return std::unexpected(not_connected()); }
  BridgeResult<void> iracing_replay_play() override { return std::unexpected(not_connected()); }
  BridgeResult<void> iracing_replay_pause() override { return std::unexpected(not_connected()); }
  BridgeResult<void> iracing_replay_set_speed(float) override { return std::unexpected(not_connected()); }
  BridgeResult<void> iracing_replay_seek(std::int32_t) override { return std::unexpected(not_connected()); }
  BridgeResult<std::vector<CameraGroup>> iracing_camera_groups() const override { return std::unexpected(not_connected()); }
  BridgeResult<CurrentCamera> iracing_current_camera() const override { return std::unexpected(not_connected()); }
  BridgeResult<void> iracing_set_camera_group(std::int32_t) override { return std::unexpected(not_connected()); }
  BridgeResult<void> iracing_set_camera_target(std::int32_t) override { return std::unexpected(not_connected()); }
};

}  // namespace sim_bridge
