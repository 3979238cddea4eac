/*
 * Connects to the buffers, then leaves all reading to one background thread that the getters meet
 * only through shared slots. Data goes from the client to the snapshot slot, and each getter
 * copies the snapshot out and builds its record from the copy. The connected flag steers both
 * sides: clearing it ends the updater and turns the getters to errors. The client, snapshot, flag
 * and freshness are shared pointers, so the updater holds its own references to them.
 */
#include "adapters/rfactor2/rfactor2_adapter.hpp"

#include <fmt/format.h>

#include "adapters/page_capabilities.hpp"
#include "adapters/quit_watch.hpp"
#include "adapters/rfactor2/getters.hpp"
#include "adapters/rfactor2/rules.hpp"
#include "adapters/stamp.hpp"
#include "shell/log.hpp"
#include "shell/try.hpp"
#include "sim_bridge/adapters.hpp"

namespace sim_bridge::rfactor2 {
namespace {

constexpr shell::log::Target kLog{"sim_bridge::adapters::rfactor2"};
constexpr SimulatorKind kKind = SimulatorKind::RFactor2;

// The updater: refresh, publish what moved, pause; it ends (emptying the snapshot) once the
// adapter is disconnected, the next connect stops it, or the game has quit.
void run_updater(std::stop_token stop, std::shared_ptr<RFactor2Adapter::ClientSlot> client,
                 std::shared_ptr<RFactor2Adapter::SnapshotSlot> snapshot, std::shared_ptr<std::atomic<bool>> connected,
                 std::shared_ptr<PageFreshness> freshness, Rf2Timing timing) {
  // Hands the stop token to the pauses and sets no deadline, as the loop may run as long as the
  // game does.
  const dashvane::OpenLimit limit{stop, std::nullopt};
  auto running = [&] { return connected->load() && !stop.stop_requested(); };
  QuitWatch watch(kKind, timing.quit_check);
  while (running()) {
    std::optional<dashvane::Rf2PageSnapshot> fresh;
    std::optional<std::string_view> quit;
    {
      // The write lock ends with this block, before the snapshot is locked and before any pause.
      auto reader = client->write();
      fresh = dashvane::rf2_refresh_pages(*reader);
      // An empty result means that no buffer moved; only then is the question of a quit asked.
      if (fresh) {
        watch.alive();
        freshness->moved();
      } else
        quit = watch.quit([&] { return reader->published(); });
    }
    if (quit) {
      kLog.info("{} has quit ({}), disconnecting", display_name(kKind), *quit);
      // Cleared before the snapshot is emptied below, so getters that start later report an error.
      // One that had already passed the check finds no snapshot and gives an empty record.
      connected->store(false);
      break;
    }
    if (!fresh) {
      dashvane::pause_within(timing.idle_step, limit);
      continue;
    }
    *snapshot->write() = std::move(fresh);
    dashvane::pause_within(timing.pass_pause, limit);
  }
  *snapshot->write() = std::nullopt;
}

BridgeError not_connected() { return BridgeError::not_connected("rF2/LMU not connected"); }

}  // namespace

RFactor2Adapter::RFactor2Adapter(Rf2Timing timing)
    : timing_(timing), freshness_(std::make_shared<PageFreshness>(timing.stale_after)) {}

RFactor2Adapter::~RFactor2Adapter() {
  // Ends the loop by the flag as well as by the stop request that follows.
  connected_->store(false);
  // updater_ is stopped and joined by its own destructor.
}

AdapterCapabilities RFactor2Adapter::capabilities() const {
  return page_reader_capabilities(kKind, "rFactor 2 (dashvane)");
}

ConnectionStatus RFactor2Adapter::status() const {
  // Read once, so that detected, connected and quality agree even if the updater clears the flag
  // meanwhile.
  const bool connected = connected_->load();
  ConnectionStatus s;
  s.simulator = kKind;
  s.detected = connected;
  s.connected = connected;
  s.quality = connected ? 1.0f : 0.0f;
  s.adapter = fmt::format("{} (dashvane/rF2)", display_name(kKind));
  // Has to come after the fields above: it does nothing for an unconnected status and takes the
  // game's name from it.
  freshness_->describe(s);
  return s;
}

BridgeResult<void> RFactor2Adapter::connect() {
  kLog.info("Attempting to connect to {} via dashvane rF2...", display_name(kKind));
  // No stop token is given, so the deadline bounds the wait. The defaults of 5000 ms and 250 ms
  // leave room for about 20 attempts, and the caller is blocked meanwhile.
  const dashvane::OpenLimit limit{{}, std::chrono::steady_clock::now() + timing_.connect_deadline};
  auto opened = dashvane::rf2_open_client({}, timing_.open_retry, limit);
  if (!opened) {
    // A failed attempt also ends an earlier connection, whose updater stops at its next look at
    // the flag.
    connected_->store(false);
    if (opened.error().reason == dashvane::Rf2OpenError::Reason::missing) {
      return std::unexpected(BridgeError::not_connected(
          fmt::format("{} not running or shared memory plugin not installed", display_name(kKind))));
    }
    return std::unexpected(BridgeError::not_connected(
        fmt::format("{} shared memory could not be read: {}", display_name(kKind), opened.error().message)));
  }
  kLog.info("Connected to {} via dashvane rF2", display_name(kKind));
  // One updater at a time: the previous one (if any) ends before the new client takes over.
  updater_ = std::jthread();
  // Replaced only after the join above; the old updater empties the snapshot as it ends and would
  // otherwise wipe the new one.
  client_ = std::make_shared<ClientSlot>(std::move(*opened));
  // The getters answer at once from the buffers as connect read them: empty records while
  // connected would be a session without a track, which the page could take for a new one.
  *snapshot_->write() = client_->read()->pages();
  // Also after the join, so the old updater can no longer report movement for this connection.
  freshness_->restart();
  // Set once the snapshot is filled and before the thread starts: the loop's first test would
  // otherwise see false and end at once.
  connected_->store(true);
  updater_ = shell::Runtime::spawn_loop(
      [client = client_, snapshot = snapshot_, connected = connected_, freshness = freshness_,
       timing = timing_](std::stop_token stop) { run_updater(stop, client, snapshot, connected, freshness, timing); });
  return {};
}

BridgeResult<void> RFactor2Adapter::disconnect() {
  connected_->store(false);
  // Drops only the adapter's reference. The updater is not waited for; its own reference keeps the
  // client alive until the loop ends.
  client_.reset();
  return {};
}

BridgeResult<std::optional<dashvane::Rf2PageSnapshot>> RFactor2Adapter::snapshot() const {
  if (!connected_->load()) return std::unexpected(not_connected());
  // Returns a copy, so the read lock is held just for the copying and not while records are built.
  return *snapshot_->read();
}

BridgeResult<SimTelemetry> RFactor2Adapter::get_telemetry() const {
  // Passes the error on when not connected; an empty snapshot goes on to the empty record.
  auto pages = VANTOREL_TRY(snapshot());
  return pages ? rf2_build_telemetry(*pages) : rf2_empty_telemetry();
}

BridgeResult<ExtendedTelemetry> RFactor2Adapter::get_extended_telemetry() const {
  auto pages = VANTOREL_TRY(snapshot());
  return pages ? rf2_build_extended_telemetry(*pages) : ExtendedTelemetry{};
}

BridgeResult<TelemetryReceiver> RFactor2Adapter::subscribe_telemetry() { return telemetry_.subscribe(); }

BridgeResult<void> RFactor2Adapter::unsubscribe_telemetry() {
  telemetry_.unsubscribe();
  return {};
}

BridgeResult<SessionInfo> RFactor2Adapter::get_session() const {
  auto pages = VANTOREL_TRY(snapshot());
  return pages ? rf2_build_session(*pages) : rf2_empty_session();
}

BridgeResult<Standings> RFactor2Adapter::get_standings() const {
  auto pages = VANTOREL_TRY(snapshot());
  return pages ? rf2_build_standings(*pages, record_stamp_ms()) : Standings{};
}

BridgeResult<DriverInfo> RFactor2Adapter::get_driver(std::int32_t car_idx) const {
  auto pages = VANTOREL_TRY(snapshot());
  return pages ? rf2_build_driver(*pages, car_idx) : rf2_empty_driver();
}

BridgeResult<DriverInfo> RFactor2Adapter::get_player() const {
  auto pages = VANTOREL_TRY(snapshot());
  // Without a snapshot the answer matches that of rf2_build_player without a player: an empty
  // driver still marked as the player.
  if (pages) return rf2_build_player(*pages);
  DriverInfo d = rf2_empty_driver();
  d.is_player = true;
  return d;
}

BridgeResult<SimExtras> RFactor2Adapter::get_extras() const {
  auto pages = VANTOREL_TRY(snapshot());
  extras::RFactor2 e = pages ? rf2_build_extras(*pages) : rf2_empty_extras();
  return SimExtras{std::move(e)};
}

}  // namespace sim_bridge::rfactor2

namespace sim_bridge {

std::shared_ptr<SimAdapter> make_rfactor2_adapter() { return std::make_shared<rfactor2::RFactor2Adapter>(); }

}  // namespace sim_bridge
