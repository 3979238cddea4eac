// The native Le Mans Ultimate adapter: it maps the game's own page "LMU_Data" and its getters
// read it in place. A monitor thread watches the page's update counters and, once they stand
// still for a while, whether the game still runs.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "adapters/page_freshness.hpp"
#include "dashvane/lmu/page.hpp"
#include "shell/runtime.hpp"
#include "sim_bridge/adapter.hpp"

namespace sim_bridge::lmu {

// The page and its layout, as dashvane reads them.
using dashvane::lmu::LmuPage;
using dashvane::lmu::LmuPlayerCar;
using dashvane::lmu::LmuRecord;
namespace layout = dashvane::lmu::layout;

struct LmuTiming {
  int connect_attempts = 10;
  std::chrono::milliseconds attempt_pause{500};
  std::chrono::milliseconds monitor_tick{2000};
  // Within each monitor tick the counters are looked at this often, so that a page standing
  // still shows in the status within moments.
  std::chrono::milliseconds counter_look{250};
  std::chrono::milliseconds stale_after{3000};
};

// Vehicle file name (the page's mVehFilename) to car name, as the setting "vehicle_lookup" gives.
using LmuVehicleLookup = shell::Mutex<std::map<std::string, std::string>>;

class LmuAdapter final : public SimAdapter {
 public:
  explicit LmuAdapter(LmuTiming timing = {});
  ~LmuAdapter() override;

  SimulatorKind simulator() const override { return SimulatorKind::LeMansUltimate; }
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
  void configure(std::string_view key, std::string_view value) override;
  BridgeResult<ConnectionStatus> apply_config() override { return status(); }

 private:
  // The page when connected (none before the first connect); the getters' error otherwise.
  BridgeResult<std::shared_ptr<const LmuPage>> page() const;

  // Locks: the lookup table has its own mutex, held only for one look-up or replacement. The
  // page is read without a lock; the flag is atomic and shared with the monitor.
  std::shared_ptr<std::atomic<bool>> connected_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<LmuVehicleLookup> vehicle_lookup_ = std::make_shared<LmuVehicleLookup>();
  std::shared_ptr<PageFreshness> freshness_;
  std::shared_ptr<const LmuPage> page_;
  TelemetryHub telemetry_;
  LmuTiming timing_;
  std::jthread monitor_;  // the latest connect's monitor; stopped by the next connect
};

}  // namespace sim_bridge::lmu
