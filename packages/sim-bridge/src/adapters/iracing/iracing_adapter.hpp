// The iRacing adapter: connects the dashvane reader, keeps the shared state current on its
// state updater thread, and answers the getters and the replay and camera operations.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "adapters/iracing/records.hpp"
#include "adapters/iracing/sim_state.hpp"
#include "adapters/page_freshness.hpp"
#include "dashvane/iracing/client.hpp"
#include "shell/runtime.hpp"
#include "sim_bridge/adapter.hpp"

namespace sim_bridge::iracing {

inline constexpr const char* kAdapterName = "iRacing (torvane + dashvane)";

struct IRacingAdapterOptions {
  // How long connect waits for iRacing before it gives up: every bridge command waits behind a
  // connect, so the wait must stay short.
  std::chrono::milliseconds connect_timeout{5000};
  // The pause of the state updater after each stored snapshot.
  std::chrono::milliseconds refresh_pause{16};
  // get_standings' wait for the first reading: this pause, at most nine times.
  std::chrono::milliseconds standings_poll{500};
  // No new tick this long: has iRacing quit (its page removed, its process gone)?
  std::chrono::milliseconds quit_check{1000};
  // No new tick this long: the page stands still, and the status says so.
  std::chrono::milliseconds stale_after{3000};
  dashvane::iracing::ClientOptions client;
};

class IRacingAdapter : public IRacingSimAdapter {
 public:
  explicit IRacingAdapter(IRacingAdapterOptions options = {});
  ~IRacingAdapter() override;

  SimulatorKind simulator() const override { return SimulatorKind::IRacing; }
  AdapterCapabilities capabilities() const override;
  BridgeResult<void> connect() override;
  BridgeResult<void> disconnect() override;
  ConnectionStatus status() const override;
  bool is_connected() const override { return connected_->load(); }
  BridgeResult<SimTelemetry> get_telemetry() const override;
  BridgeResult<ExtendedTelemetry> get_extended_telemetry() const override;
  BridgeResult<TelemetryReceiver> subscribe_telemetry() override;
  BridgeResult<void> unsubscribe_telemetry() override;
  BridgeResult<SessionInfo> get_session() const override;
  BridgeResult<Standings> get_standings() const override;
  BridgeResult<DriverInfo> get_driver(std::int32_t car_idx) const override;
  BridgeResult<DriverInfo> get_player() const override;
  BridgeResult<SimExtras> get_extras() const override;

  BridgeResult<ReplayPosition> iracing_replay_position() const override;
  BridgeResult<void> iracing_replay_play() override;
  BridgeResult<void> iracing_replay_pause() override;
  BridgeResult<void> iracing_replay_set_speed(float speed) override;
  BridgeResult<void> iracing_replay_seek(std::int32_t frame) override;
  BridgeResult<std::vector<CameraGroup>> iracing_camera_groups() const override;
  BridgeResult<CurrentCamera> iracing_current_camera() const override;
  BridgeResult<void> iracing_set_camera_group(std::int32_t group) override;
  BridgeResult<void> iracing_set_camera_target(std::int32_t car_idx) override;

  // For tests: a copy of the shared state.
  IRacingSimState state() const { return *sim_state_->read(); }

 private:
  using Client = shell::Mutex<dashvane::iracing::IRacingClient>;
  using SharedState = shell::RwLock<IRacingSimState>;

  // The getters' two connection tests: the adapter's own, then the reader glue's just before
  // the state lock.
  BridgeResult<void> check_connected() const;
  BridgeResult<void> check_reader() const;
  BridgeResult<void> broadcast(const Broadcast& message) const;

  static void run_updater(std::stop_token stop, std::shared_ptr<Client> client, std::shared_ptr<SharedState> state,
                          std::shared_ptr<std::atomic<bool>> connected, std::shared_ptr<PageFreshness> freshness,
                          std::chrono::milliseconds pause, std::chrono::milliseconds quit_check);

  IRacingAdapterOptions options_;
  // Shared with the state updaters, which outlive a disconnect or a replaced client.
  std::shared_ptr<std::atomic<bool>> connected_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SharedState> sim_state_ = std::make_shared<SharedState>();
  std::shared_ptr<PageFreshness> freshness_;
  // The client's mutex is held by its updater for the whole of each pass; nothing else takes it.
  std::shared_ptr<Client> client_;
  TelemetryHub telemetry_;

  struct Updater {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Updater> updaters_;  // changed only by connect and the destructor (exclusive)
};

}  // namespace sim_bridge::iracing
