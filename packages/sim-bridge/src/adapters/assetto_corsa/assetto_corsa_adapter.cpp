/*
 * Connects to the game's shared pages and runs one background thread per connection, which waits
 * for new packets and replaces a shared snapshot that the getters build their records from. Each
 * connection has a generation number kept under the snapshot's lock. A thread whose number is no
 * longer current can neither publish nor clear, so retiring a connection does not have to wait for
 * its thread. Connecting fills the snapshot first, then raises the connected flag, then starts the
 * thread. Names come from the content files through two small caches.
 */
#include "adapters/assetto_corsa/assetto_corsa_adapter.hpp"

#include "adapters/assetto_corsa/log.hpp"
#include "adapters/assetto_corsa/records.hpp"
#include "adapters/page_capabilities.hpp"
#include "adapters/quit_watch.hpp"
#include "adapters/stamp.hpp"
#include "sim_bridge/adapters.hpp"

namespace sim_bridge::assetto_corsa {
namespace {

namespace dac = dashvane::assetto_corsa;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kContentWarning =
    "Car/track name resolution unavailable. In Settings, set the AC install directory to the folder containing "
    "'content/' (e.g. D:\\SteamLibrary\\steamapps\\common\\assettocorsa).";

BridgeError not_connected() { return BridgeError::not_connected("AC not connected"); }

// The error_code overload makes a missing or unreadable folder count as false instead of throwing.
// An unset install gives false before any path is formed.
bool has_content(const std::optional<fs::path>& install) {
  std::error_code ec;
  return install && fs::is_directory(*install / "content", ec);
}

using SharedPtr = std::shared_ptr<AssettoCorsaAdapter::Shared>;
using ClientPtr = std::shared_ptr<shell::RwLock<dac::AcPageClient>>;

// Replaces the snapshot, while `generation` is still the current one.
void publish(const SharedPtr& shared, std::uint64_t generation, dac::AcPageSnapshot snapshot) {
  // The generation is compared under the same lock that retire_connection raises it under, so no
  // retirement can slip in between the check and the move.
  auto guard = shared->snapshot.write();
  if (shared->generation != generation) return;
  *guard = std::move(snapshot);
}

// The connection of `generation` is lost: the adapter is disconnected and the snapshot goes,
// unless a newer connect has taken over in the meantime.
void end_generation(const SharedPtr& shared, std::uint64_t generation) {
  auto guard = shared->snapshot.write();
  if (shared->generation != generation) return;
  // A getter may have seen the flag up just before this and now be waiting for the lock. It then
  // finds no snapshot and answers with its empty record instead of old data.
  shared->connected.exchange(false);
  guard->reset();
}

// One updater per connection. It ends when the game stops publishing, after a run of
// status-off reads, when the game has quit (its pages removed, its process gone), or when its
// connection is retired (a disconnect or a newer connect).
void run_updater(std::stop_token stop, SharedPtr shared, ClientPtr client, std::uint64_t generation, AcTiming timing) {
  std::uint32_t off_reads = 0;
  QuitWatch watch(SimulatorKind::AssettoCorsa, timing.quit_check);
  // The stale-data limit counts from the last packet, or from the last status-off read.
  auto waiting_since = Clock::now();
  while (true) {
    // With the default timing, a last packet at 0 s puts this at 10 s, while each wait below is
    // limited to 1 s. A silent game is therefore checked for having quit about once a second
    // before the connection is given up.
    const auto stale_at = waiting_since + timing.stale_limit;
    dac::AcUpdate update;
    {
      // The write lock covers the wait and nothing more. The quit check further down takes the
      // read lock on the same client, so this thread must have let go of the write lock by then.
      auto guard = client->write();
      update = dac::ac_pages_wait_update(*guard, {stop, std::min(stale_at, Clock::now() + timing.quit_check)});
    }
    if (stop.stop_requested()) return;  // retired: the state is no longer this updater's
    switch (update.outcome) {
      case dac::AcWaitOutcome::limit: {
        // Both deadlines given to the wait end in this outcome, so the clock has to tell which of
        // them was reached.
        if (Clock::now() >= stale_at) {
          kLog.warn("AC state updater: no new data for {}s (stale shared memory). Disconnecting.",
                    std::chrono::duration_cast<std::chrono::seconds>(timing.stale_limit).count());
          end_generation(shared, generation);
          return;
        }
        // Reached when only the shorter deadline has passed. If the game has not quit, the loop
        // waits again with waiting_since unchanged, so these rounds do not push back the stale
        // limit.
        if (auto quit = watch.quit([&] { return client->read()->published(); })) {
          kLog.info("Assetto Corsa has quit ({}), disconnecting", *quit);
          end_generation(shared, generation);
          return;
        }
        break;
      }
      case dac::AcWaitOutcome::status_off:
        ++off_reads;
        // Only a snapshot sets the count back to zero. With the defaults the 50th read ends the
        // connection, after 49 pauses of 50 ms, which is roughly 2.5 s.
        if (off_reads >= timing.off_reads_limit) {
          kLog.warn("AC connection lost ({} consecutive status-Off reads, giving up)", off_reads);
          end_generation(shared, generation);
          return;
        }
        if (off_reads == 1)
          kLog.debug("AC shared memory status Off — retrying ({}/{})", off_reads, timing.off_reads_limit);
        // A false answer ends the updater without end_generation, just as a stop during the wait
        // does.
        if (!dashvane::pause_within(timing.off_pause, {stop, std::nullopt})) return;
        // An off read restarts the stale limit, so a long run of them is ended by its own count
        // and not by the age of the last packet.
        waiting_since = Clock::now();
        break;
      case dac::AcWaitOutcome::snapshot:
        waiting_since = Clock::now();
        // One clock reading serves the stale limit, the quit watch and the freshness that status()
        // describes, so the three agree on when the packet came.
        watch.alive(waiting_since);
        shared->freshness.moved(waiting_since);
        if (off_reads > 0) {
          kLog.info("AC state updater recovered after {} transient disconnects", off_reads);
          off_reads = 0;
        }
        publish(shared, generation, std::move(update.snapshot));
        // The default 16 ms keeps publishing to about 60 snapshots a second (1000 / 16 = 62.5).
        if (!dashvane::pause_within(timing.publish_pause, {stop, std::nullopt})) return;
        break;
    }
  }
}

}  // namespace

// The shared state lives behind a shared_ptr because the updater's closure keeps its own reference
// to it.
AssettoCorsaAdapter::AssettoCorsaAdapter(AcTiming timing)
    : timing_(timing), shared_(std::make_shared<Shared>(timing.stale_after)) {}

// updater_ is the last member declared and so the first destroyed: its thread has ended before the
// other members go. Keep it last.
AssettoCorsaAdapter::~AssettoCorsaAdapter() = default;  // the updater is asked to stop and joined

AdapterCapabilities AssettoCorsaAdapter::capabilities() const {
  return page_reader_capabilities(SimulatorKind::AssettoCorsa, std::string(kAdapterName));
}

void AssettoCorsaAdapter::retire_connection() {
  {
    // The number is raised before the stop is requested. An old updater that is just waiting for
    // this lock to publish or clear is then turned away, even if it has not noticed the stop yet.
    auto guard = shared_->snapshot.write();
    ++shared_->generation;
  }
  // Without a running thread, as on the first connect, this does nothing.
  updater_.request_stop();
}

BridgeResult<void> AssettoCorsaAdapter::connect() {
  kLog.info("Attempting to connect to Assetto Corsa via dashvane...");
  // A connect replaces whatever connection came before it.
  retire_connection();
  // Assigning an empty jthread joins the old thread, so this blocks until the previous updater has
  // returned and two updaters never run side by side.
  updater_ = std::jthread();
  const dashvane::OpenLimit limit{{}, Clock::now() + timing_.connect_limit};
  auto client = dac::ac_pages_connect(limit);
  if (!client) {
    // The earlier connection was retired above, so a failed attempt leaves the adapter
    // disconnected even if it was connected before the call.
    shared_->connected.exchange(false);
    if (client.error().kind == dac::AcConnectError::Kind::limit)
      return std::unexpected(BridgeError::not_connected("AC connection timed out"));
    return std::unexpected(
        BridgeError::not_connected("AC not running or shared memory version mismatch: " + client.error().message));
  }
  kLog.info("Connected to Assetto Corsa via dashvane");
  page_client_ = std::make_shared<PageClient>(std::move(*client));
  std::uint64_t generation = 0;
  {
    auto guard = shared_->snapshot.write();
    generation = shared_->generation;
  }
  // The getters answer at once from the pages as connect read them: empty records while
  // connected would be a session without a track, which the page could take for a new one.
  publish(shared_, generation, page_client_->read()->snapshot());
  shared_->freshness.restart();
  // The flag is what lets the getters in, so it goes up after the snapshot is in place. It must
  // also precede the start of the updater: one that ended at once would clear the flag first, and
  // raising it afterwards would report a dead connection as live.
  shared_->connected.exchange(true);
  // The closure owns references to the shared state and the page client, so disconnect() can drop
  // page_client_ while the updater is still waiting on it.
  updater_ = shell::Runtime::spawn_loop(
      [shared = shared_, client = page_client_, generation, timing = timing_](std::stop_token stop) {
        run_updater(std::move(stop), shared, client, generation, timing);
      });

  // A missing content folder does not fail the connect. It shows up as a warning in status() until
  // a later connect or apply_config() finds the folder.
  content_found_ = has_content(ac_resolve_install_dir(install_dir_override_));
  if (!content_found_)
    kLog.warn(
        "AC content directory not found — car/track name resolution unavailable. Set AC install directory in "
        "Settings.");
  return {};
}

BridgeResult<void> AssettoCorsaAdapter::disconnect() {
  // Lowering the flag is what turns the getters away. The snapshot is not cleared here; the next
  // successful connect replaces it.
  shared_->connected.exchange(false);
  page_client_.reset();
  // The updater of this connection ends on its own next step, closing the pages; it is joined
  // by the next connect or when the adapter goes, so a disconnect never waits.
  retire_connection();
  return {};
}

ConnectionStatus AssettoCorsaAdapter::status() const {
  // Read once, so that detected, connected, quality and the warning agree even if the updater
  // clears the flag in the meantime.
  const bool connected = shared_->connected.load();
  ConnectionStatus s;
  s.simulator = SimulatorKind::AssettoCorsa;
  s.detected = connected;
  s.connected = connected;
  s.quality = connected ? 1.0f : 0.0f;
  if (connected && !content_found_) s.warnings.emplace_back(kContentWarning);
  s.adapter = kAdapterName;
  shared_->freshness.describe(s);
  return s;
}

bool AssettoCorsaAdapter::is_connected() const { return shared_->connected.load(); }

// The read lock is held while `build` runs: the snapshot cannot change halfway through a record,
// but a slow build also holds up the updater's next publish.
template <class R, class Build>
BridgeResult<R> AssettoCorsaAdapter::from_snapshot(R empty, Build&& build) const {
  if (!shared_->connected.load()) return std::unexpected(not_connected());
  auto guard = shared_->snapshot.read();
  if (!guard->has_value()) return empty;
  return build(**guard);
}

// A cache of one entry, keyed by the car id. The lock is held during the disk read, so a second
// caller asking for the same car waits and then reuses the result. A lookup of another car
// replaces the entry, even when it fails.
std::optional<AcCarUi> AssettoCorsaAdapter::car_ui(const std::string& car) const {
  auto cache = car_ui_cache_->lock();
  if (*cache && (*cache)->car == car) return *cache;
  // A failed lookup is not remembered: the next call tries again.
  const auto install = ac_resolve_install_dir(install_dir_override_);
  *cache = install ? ac_load_car_ui(*install, car) : std::nullopt;
  return *cache;
}

// Works as car_ui does, but both the track and the layout must match, so a change of layout alone
// causes a new lookup.
std::optional<AcTrackUi> AssettoCorsaAdapter::track_ui(const std::string& track, const std::string& config) const {
  auto cache = track_ui_cache_->lock();
  if (*cache && (*cache)->track == track && (*cache)->config == config) return *cache;
  const auto install = ac_resolve_install_dir(install_dir_override_);
  *cache = install ? ac_load_track_ui(*install, track, config) : std::nullopt;
  return *cache;
}

BridgeResult<SimTelemetry> AssettoCorsaAdapter::get_telemetry() const {
  return from_snapshot(ac_empty_telemetry(), [](const auto& snapshot) { return ac_build_telemetry(snapshot); });
}

BridgeResult<ExtendedTelemetry> AssettoCorsaAdapter::get_extended_telemetry() const {
  return from_snapshot(ac_empty_extended_telemetry(), [](const auto& snapshot) {
    const auto& s = *snapshot.static_page;
    // The setup folders are scanned on each call and not cached, so a setup saved during the
    // session can turn up on the next one.
    return ac_build_extended_telemetry(snapshot, scan_ac_setups(s.carModel(), s.track(), s.trackConfiguration()));
  });
}

BridgeResult<TelemetryReceiver> AssettoCorsaAdapter::subscribe_telemetry() { return telemetry_.subscribe(); }

BridgeResult<void> AssettoCorsaAdapter::unsubscribe_telemetry() {
  telemetry_.unsubscribe();
  return {};
}

BridgeResult<SessionInfo> AssettoCorsaAdapter::get_session() const {
  return from_snapshot(ac_empty_session(), [this](const auto& snapshot) {
    const auto& s = *snapshot.static_page;
    // An unresolved track is passed on as an empty optional, so missing content files do not make
    // the session itself an error.
    return ac_build_session(snapshot, track_ui(s.track(), s.trackConfiguration()));
  });
}

BridgeResult<Standings> AssettoCorsaAdapter::get_standings() const {
  return from_snapshot(ac_empty_standings(), [this](const auto& snapshot) {
    return ac_build_standings(snapshot, car_ui(snapshot.static_page->carModel()), record_stamp_ms());
  });
}

BridgeResult<DriverInfo> AssettoCorsaAdapter::get_driver(std::int32_t car_idx) const {
  return from_snapshot(ac_empty_driver(false), [this, car_idx](const auto& snapshot) {
    // The index is looked at only once a snapshot exists. Other cars get a record made from the
    // index alone, without a content lookup.
    if (car_idx != kPlayerCarIdx) return ac_other_driver(car_idx);
    return ac_player_driver(snapshot, car_ui(snapshot.static_page->carModel()), false);
  });
}

BridgeResult<DriverInfo> AssettoCorsaAdapter::get_player() const {
  return from_snapshot(ac_empty_driver(true), [this](const auto& snapshot) {
    return ac_player_driver(snapshot, car_ui(snapshot.static_page->carModel()), false);
  });
}

BridgeResult<SimExtras> AssettoCorsaAdapter::get_extras() const {
  return from_snapshot(SimExtras{ac_empty_extras()}, [](const auto& snapshot) {
    const auto& s = *snapshot.static_page;
    return SimExtras{ac_build_extras(snapshot, scan_ac_setups(s.carModel(), s.track(), s.trackConfiguration()))};
  });
}

void AssettoCorsaAdapter::configure(std::string_view key, std::string_view value) {
  if (key != "install_dir") {
    kLog.debug("AC: unknown config key '{}'", key);
    return;
  }
  // An empty value removes the override, and resolving goes back to Steam's folders and the fixed
  // list. Names already cached stay in use until apply_config() clears them.
  install_dir_override_ = value.empty() ? std::nullopt : std::optional<std::string>(value);
  kLog.info("AC install_dir override set to: {}", shell::log::debug_option(install_dir_override_));
}

std::optional<std::string> AssettoCorsaAdapter::get_config(std::string_view key) const {
  if (key != "detected_install_dir") return std::nullopt;
  // Resolved anew on each call with the override included, so a valid override is what comes back
  // here.
  const auto install = ac_resolve_install_dir(install_dir_override_);
  if (!install) return std::nullopt;
  return path_text(*install);
}

BridgeResult<ConnectionStatus> AssettoCorsaAdapter::apply_config() {
  kLog.info("Applying AC config change — clearing resolved content...");
  // The caches are keyed by car and track, not by install folder. Without this reset, names from
  // the previous folder would go on being served.
  car_ui_cache_->lock()->reset();
  track_ui_cache_->lock()->reset();
  content_found_ = has_content(ac_resolve_install_dir(install_dir_override_));
  return status();
}

}  // namespace sim_bridge::assetto_corsa

namespace sim_bridge {

std::shared_ptr<SimAdapter> make_assetto_corsa_adapter() {
  return std::make_shared<assetto_corsa::AssettoCorsaAdapter>();
}

}  // namespace sim_bridge
