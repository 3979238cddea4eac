// The bridge's adapter for Assetto Corsa: connects the page reader, keeps a background updater
// that publishes the latest pages as a snapshot, and answers the getters from that snapshot with
// names from the game's content files.
#pragma once

#include "adapters/assetto_corsa/content.hpp"
#include "adapters/page_freshness.hpp"
#include "dashvane/assetto_corsa/page_client.hpp"
#include "shell/runtime.hpp"
#include "sim_bridge/adapter.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace sim_bridge::assetto_corsa {

inline constexpr std::string_view kAdapterName = "Assetto Corsa (dashvane)";

// How long the adapter waits for what. The defaults are the adapter's; tests shorten them.
struct AcTiming {
  std::chrono::milliseconds connect_limit{5000};  // the whole connect
  std::chrono::milliseconds stale_limit{10000};   // no new packet while a session runs
  std::chrono::milliseconds off_pause{50};        // between two reads with the status off
  std::chrono::milliseconds publish_pause{16};    // after each published snapshot
  std::uint32_t off_reads_limit = 50;             // status-off reads in a row that end the connection
  std::chrono::milliseconds quit_check{1000};     // no new packet this long: has the game quit?
  std::chrono::milliseconds stale_after{3000};    // no new packet this long: the status says so
};

class AssettoCorsaAdapter final : public SimAdapter {
 public:
  explicit AssettoCorsaAdapter(AcTiming timing = {});
  ~AssettoCorsaAdapter() override;

  SimulatorKind simulator() const override { return SimulatorKind::AssettoCorsa; }
  AdapterCapabilities capabilities() const override;
  BridgeResult<void> connect() override;
  BridgeResult<void> disconnect() override;
  ConnectionStatus status() const override;
  bool is_connected() const override;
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
  std::optional<std::string> get_config(std::string_view key) const override;
  BridgeResult<ConnectionStatus> apply_config() override;

  // What the adapter and its updater share. Each connect starts a new generation; an updater
  // publishes and clears only while its own generation is the current one, so an updater left
  // from an earlier connection can never undo what a newer connect set up.
  struct Shared {
    explicit Shared(std::chrono::milliseconds stale_after) : freshness(stale_after) {}
    std::atomic<bool> connected{false};
    std::uint64_t generation = 0;  // guarded by snapshot's lock
    shell::RwLock<std::optional<dashvane::assetto_corsa::AcPageSnapshot>> snapshot;
    PageFreshness freshness;
  };

 private:
  using PageClient = shell::RwLock<dashvane::assetto_corsa::AcPageClient>;

  // Runs `build` on the current snapshot, or gives `empty` before the first one.
  template <class R, class Build>
  BridgeResult<R> from_snapshot(R empty, Build&& build) const;

  // Ends the current generation: its updater stops and no longer touches the shared state.
  void retire_connection();

  std::optional<AcCarUi> car_ui(const std::string& car) const;
  std::optional<AcTrackUi> track_ui(const std::string& track, const std::string& config) const;

  AcTiming timing_;
  std::optional<std::string> install_dir_override_;
  std::shared_ptr<Shared> shared_;
  // Each cache has its own mutex; no code holds both at once, and a getter takes one only while
  // it holds the snapshot's read lock (snapshot first, cache second).
  std::shared_ptr<shell::Mutex<std::optional<AcCarUi>>> car_ui_cache_ =
      std::make_shared<shell::Mutex<std::optional<AcCarUi>>>();
  std::shared_ptr<shell::Mutex<std::optional<AcTrackUi>>> track_ui_cache_ =
      std::make_shared<shell::Mutex<std::optional<AcTrackUi>>>();
  std::shared_ptr<PageClient> page_client_;
  TelemetryHub telemetry_;
  // Read by status(), which the bridge asks for without the adapter's lock.
  std::atomic<bool> content_found_{false};
  std::jthread updater_;  // the current connection's updater; joined when replaced or dropped
};

}  // namespace sim_bridge::assetto_corsa
