// The adapter for the rFactor 2 shared-memory-map plug-in. Connect opens the plug-in's eight
// buffers; an updater thread republishes them as a snapshot whenever a buffer moved; the getters
// read only that snapshot.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "adapters/page_freshness.hpp"
#include "dashvane/rfactor2/client.hpp"
#include "shell/runtime.hpp"
#include "sim_bridge/adapter.hpp"

namespace sim_bridge::rfactor2 {

struct Rf2Timing {
  std::chrono::milliseconds connect_deadline{5000};  // monotonic clock
  std::chrono::milliseconds open_retry{250};         // between attempts at a missing buffer
  std::chrono::milliseconds idle_step{1};            // while no buffer moved
  std::chrono::milliseconds pass_pause{16};          // after each publication
  std::chrono::milliseconds quit_check{1000};        // buffers silent this long: has the game quit?
  std::chrono::milliseconds stale_after{3000};       // buffers silent this long: the status says so
};

class RFactor2Adapter final : public SimAdapter {
 public:
  explicit RFactor2Adapter(Rf2Timing timing = {});
  ~RFactor2Adapter() override;

  SimulatorKind simulator() const override { return SimulatorKind::RFactor2; }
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

  using ClientSlot = shell::RwLock<dashvane::Rf2Client>;
  using SnapshotSlot = shell::RwLock<std::optional<dashvane::Rf2PageSnapshot>>;

 private:
  // The published snapshot, when connected; the caller's error otherwise.
  BridgeResult<std::optional<dashvane::Rf2PageSnapshot>> snapshot() const;

  Rf2Timing timing_;
  // Locks: `client_`'s lock guards the reader (only the updater takes it after connect);
  // `snapshot_`'s lock guards the published snapshot (the updater writes, getters read). The
  // updater never holds both at once and never takes the adapter's own lock.
  std::shared_ptr<ClientSlot> client_;
  std::shared_ptr<std::atomic<bool>> connected_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SnapshotSlot> snapshot_ = std::make_shared<SnapshotSlot>();
  std::shared_ptr<PageFreshness> freshness_;
  TelemetryHub telemetry_;
  std::jthread updater_;  // the latest connect's updater; stopped by the next connect
};

}  // namespace sim_bridge::rfactor2
