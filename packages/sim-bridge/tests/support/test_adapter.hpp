// A scripted adapter that drives the bridge commands in tests: it serves any kind, answers
// with the records a test puts in it, records which operations ran and can hold connect open
// until a test releases it.
#pragma once

#include "sim_bridge/adapter.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim_bridge::testing {

// The data getters and the replay and camera commands share one path: the call is noted first, so
// failed calls show up too, and is then answered from the script or refused while not connected.
// Status, connection checks, subscriptions and settings leave no entry in calls(). The script
// members have no lock, so they must be set before other threads use the adapter.
class TestAdapter final : public IRacingSimAdapter {
 public:
  explicit TestAdapter(SimulatorKind kind) : kind_(kind) {}

  // ---- script (set before the adapter is used) ----
  std::optional<BridgeError> connect_error;
  std::optional<BridgeError> disconnect_error;
  std::optional<BridgeError> apply_error;
  bool throw_on_read = false;  // the data getters throw, as a faulty adapter might
  SimTelemetry telemetry;
  ExtendedTelemetry extended;
  SessionInfo session;
  Standings standings;
  DriverInfo player;
  SimExtras extras = extras::Generic{};
  ReplayPosition replay;
  std::vector<CameraGroup> groups;
  CurrentCamera camera;

  // connect() waits until release_connect() once hold_connect() was called.
  void hold_connect() {
    std::lock_guard lock(gate_mutex_);
    held_ = true;
  }
  // The flag changes under the lock: otherwise a connect() that has just seen it set could start
  // waiting after the notification and sleep on.
  void release_connect() {
    {
      std::lock_guard lock(gate_mutex_);
      held_ = false;
    }
    gate_.notify_all();
  }
  // Set before the wait and not cleared again, so it says that connect() was reached at least
  // once, not that it is waiting now.
  bool connect_entered() const { return connect_entered_.load(); }

  // Switches the connection without an entry in calls().
  void set_connected(bool c) { connected_ = c; }
  // A copy taken under the lock, so a test can read it while other threads still make calls.
  std::vector<std::string> calls() const {
    std::lock_guard lock(calls_mutex_);
    return calls_;
  }
  std::vector<std::pair<std::string, std::string>> settings() const {
    std::lock_guard lock(calls_mutex_);
    return settings_;
  }

  // ---- SimAdapter ----
  SimulatorKind simulator() const override { return kind_; }
  AdapterCapabilities capabilities() const override {
    note("capabilities");
    AdapterCapabilities c;
    c.simulator = kind_;
    c.adapter_name = name();
    c.live_telemetry = true;
    c.telemetry_rate = 60;
    return c;
  }
  // Notes the call and raises the entered flag before the gate, so a test can see a held connect
  // and act while it waits. A scripted error is returned after the gate and leaves connected_ as
  // it was.
  BridgeResult<void> connect() override {
    note("connect");
    connect_entered_ = true;
    {
      std::unique_lock lock(gate_mutex_);
      gate_.wait(lock, [&] { return !held_; });
    }
    if (connect_error) return std::unexpected(*connect_error);
    connected_ = true;
    return {};
  }
  // The connection is dropped before the scripted error is looked at, so a failed disconnect still
  // leaves the adapter not connected.
  BridgeResult<void> disconnect() override {
    note("disconnect");
    connected_ = false;
    if (disconnect_error) return std::unexpected(*disconnect_error);
    return {};
  }
  ConnectionStatus status() const override {
    ConnectionStatus s;
    s.simulator = kind_;
    s.detected = s.connected = connected_;
    s.quality = connected_ ? 1.0f : 0.0f;
    s.adapter = name();
    return s;
  }
  bool is_connected() const override { return connected_; }
  BridgeResult<SimTelemetry> get_telemetry() const override { return answer("get_telemetry", telemetry); }
  BridgeResult<ExtendedTelemetry> get_extended_telemetry() const override {
    return answer("get_extended_telemetry", extended);
  }
  BridgeResult<TelemetryReceiver> subscribe_telemetry() override { return hub_.subscribe(); }
  BridgeResult<void> unsubscribe_telemetry() override {
    hub_.unsubscribe();
    return {};
  }
  BridgeResult<SessionInfo> get_session() const override { return answer("get_session", session); }
  BridgeResult<Standings> get_standings() const override { return answer("get_standings", standings); }
  // Any index is answered with a fresh record carrying it: index 7 gives the id "7" and the entry
  // "get_driver 7".
  BridgeResult<DriverInfo> get_driver(std::int32_t car_idx) const override {
    DriverInfo d;
    d.car_idx = car_idx;
    d.id = std::to_string(car_idx);
    return answer("get_driver " + std::to_string(car_idx), d);
  }
  BridgeResult<DriverInfo> get_player() const override { return answer("get_player", player); }
  BridgeResult<SimExtras> get_extras() const override { return answer("get_extras", extras); }
  // Pairs are kept in call order, repeats included, and change nothing else.
  void configure(std::string_view key, std::string_view value) override {
    std::lock_guard lock(calls_mutex_);
    settings_.emplace_back(key, value);
  }
  // Works without a connection; the warning "configured" tells a status returned here from one
  // that status() gave.
  BridgeResult<ConnectionStatus> apply_config() override {
    note("apply_config");
    if (apply_error) return std::unexpected(*apply_error);
    auto s = status();
    s.warnings = {"configured"};
    return s;
  }

  // ---- iRacing ----
  BridgeResult<ReplayPosition> iracing_replay_position() const override { return answer("replay_position", replay); }
  BridgeResult<void> iracing_replay_play() override { return done("replay_play"); }
  BridgeResult<void> iracing_replay_pause() override { return done("replay_pause"); }
  // std::to_string prints six decimals, so a speed of 0.5 is noted as "replay_set_speed 0.500000".
  BridgeResult<void> iracing_replay_set_speed(float speed) override {
    return done("replay_set_speed " + std::to_string(speed));
  }
  BridgeResult<void> iracing_replay_seek(std::int32_t frame) override {
    return done("replay_seek " + std::to_string(frame));
  }
  BridgeResult<std::vector<CameraGroup>> iracing_camera_groups() const override {
    return answer("camera_groups", groups);
  }
  BridgeResult<CurrentCamera> iracing_current_camera() const override { return answer("current_camera", camera); }
  BridgeResult<void> iracing_set_camera_group(std::int32_t group) override {
    return done("set_camera_group " + std::to_string(group));
  }
  BridgeResult<void> iracing_set_camera_target(std::int32_t car_idx) override {
    return done("set_camera_target " + std::to_string(car_idx));
  }

  BridgeError not_connected() const { return BridgeError::not_connected(name() + " test not connected"); }

 private:
  std::string name() const { return std::string(display_name(kind_)); }
  // Const because the getters are, hence the mutable list and mutex.
  void note(std::string call) const {
    std::lock_guard lock(calls_mutex_);
    calls_.push_back(std::move(call));
  }
  // throw_on_read comes before the connection check, so a getter throws even when not connected,
  // with its call already noted.
  template <class T>
  BridgeResult<T> answer(std::string call, const T& value) const {
    note(std::move(call));
    if (throw_on_read) throw std::runtime_error("reader broke");
    if (!connected_) return std::unexpected(not_connected());
    return value;
  }
  // Commands ignore throw_on_read and are refused just for lack of a connection.
  BridgeResult<void> done(std::string call) {
    note(std::move(call));
    if (!connected_) return std::unexpected(not_connected());
    return {};
  }

  SimulatorKind kind_;
  // Atomic, as it is read and written without either mutex.
  std::atomic<bool> connected_{false};
  TelemetryHub hub_;
  mutable std::mutex calls_mutex_;  // guards calls_ and settings_
  mutable std::vector<std::string> calls_;
  std::vector<std::pair<std::string, std::string>> settings_;
  std::mutex gate_mutex_;  // guards held_
  std::condition_variable gate_;
  bool held_ = false;
  std::atomic<bool> connect_entered_{false};
};

}  // namespace sim_bridge::testing
