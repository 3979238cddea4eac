// The iRacing adapter: connection, state updater, status and the getters.
#include "adapters/iracing/iracing_adapter.hpp"

#include "adapters/iracing/log.hpp"
#include "adapters/quit_watch.hpp"
#include "adapters/stamp.hpp"
#include "shell/sleep.hpp"
#include "shell/try.hpp"
#include "sim_bridge/adapters.hpp"

namespace sim_bridge::iracing {

using dashvane::iracing::IRacingClient;

// freshness_ reads options_, not the moved-from parameter. This relies on options_ being declared
// before freshness_ in the class, as members are initialised in declaration order.
IRacingAdapter::IRacingAdapter(IRacingAdapterOptions options)
    : options_(std::move(options)), freshness_(std::make_shared<PageFreshness>(options_.stale_after)) {
  // A handler supplied by the caller is kept; the logging one only fills the gap.
  if (!options_.client.on_unreadable_session) {
    options_.client.on_unreadable_session = [](std::string_view reason) {
      kReaderLog.warn("iRacing session information cannot be read, keeping the last readable one: {}", reason);
    };
  }
}

// The updaters end on their own when iRacing goes; a dropped adapter also asks them to stop
// (the jthreads join).
IRacingAdapter::~IRacingAdapter() = default;

AdapterCapabilities IRacingAdapter::capabilities() const {
  AdapterCapabilities c;
  c.simulator = SimulatorKind::IRacing;
  c.adapter_name = kAdapterName;
  c.live_telemetry = true;
  c.telemetry_rate = 60;
  c.extended_telemetry = c.session_info = c.standings = c.gap_calculations = c.sector_times = true;
  c.driver_info = c.car_info = c.license_info = true;
  c.replay_control = c.replay_seek = c.replay_speed = c.camera_control = c.camera_list = c.camera_target = true;
  c.telemetry_files = true;
  c.telemetry_file_extensions = {"ibt"};
  c.pit_control = c.fuel_calculations = c.messaging = true;
  c.tire_recommendations = c.settings_control = false;
  return c;
}

ConnectionStatus IRacingAdapter::status() const {
  ConnectionStatus s;
  s.simulator = SimulatorKind::IRacing;
  // One load feeds detected, connected and quality, so an updater clearing the flag halfway cannot
  // make them disagree.
  s.detected = s.connected = connected_->load();
  s.quality = s.connected ? 1.0f : 0.0f;
  s.adapter = kAdapterName;
  freshness_->describe(s);
  return s;
}

// Opens the client, stores a first snapshot, raises the connected flag and only then starts the
// updater thread. The first snapshot has to go in before the flag, because the getters are let
// through as soon as the flag is set.
BridgeResult<void> IRacingAdapter::connect() {
  kReaderLog.info("Attempting to connect to iRacing via dashvane...");
  dashvane::OpenLimit limit{{}, std::chrono::steady_clock::now() + options_.connect_timeout};
  auto client = IRacingClient::connect(limit, options_.client);
  if (client) {
    kReaderLog.info("Successfully connected to iRacing via dashvane!");
    // The getters answer at once from the page as connect read it: empty records while connected
    // would be a session without a track beside a player and telemetry read a moment later.
    freshness_->restart();
    // Only a poll that brought a snapshot is stored. Otherwise the adapter still counts as
    // connected, and the getters handle the missing snapshot until the updater stores one.
    if (auto first = client->current(); first.result == IRacingClient::Poll::Result::Snapshot)
      apply_snapshot(*sim_state_->write(), std::move(first.snapshot));
    client_ = std::make_shared<Client>(std::move(*client));
    connected_->store(true);
    // Drops only the updaters that have finished, whose join returns almost at once. Erasing a
    // running one would block connect, since a jthread's destructor requests a stop and then
    // joins.
    std::erase_if(updaters_, [](const Updater& u) { return u.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The thread captures its own shares of the client and the shared state instead of `this`.
    // Resetting or replacing client_ therefore does not destroy the reader while the loop is using
    // it.
    auto thread = shell::Runtime::spawn_loop([client = client_, state = sim_state_, connected = connected_,
                                              freshness = freshness_, pause = options_.refresh_pause,
                                              quit_check = options_.quit_check, done](std::stop_token stop) {
      run_updater(stop, client, state, connected, freshness, pause, quit_check);
      done->store(true);
    });
    updaters_.push_back(Updater{std::move(thread), std::move(done)});
  } else {
    kReaderLog.warn("Failed to connect to iRacing: {}", client.error().message);
    // A failed attempt also clears a flag left by an earlier connection, so the getters refuse
    // from here on.
    connected_->store(false);
    auto error = BridgeError::not_connected("iRacing not running or not accessible: " + client.error().message);
    kLog.warn("Dashvane connection failed: {}", error);
  }
  // The flag is read again because the new updater may already have lost the simulator and cleared
  // it. The caller gets the general message; the client's own reason goes to the log.
  if (connected_->load()) return {};
  return std::unexpected(BridgeError::not_connected("iRacing not running or not accessible"));
}

// Loops on its own thread: wait for the next snapshot, store it, pause. It ends on a stop request,
// or when the simulator quits or the connection is lost; only the latter two clear the connected
// flag and the snapshot.
void IRacingAdapter::run_updater(std::stop_token stop, std::shared_ptr<Client> client,
                                 std::shared_ptr<SharedState> state, std::shared_ptr<std::atomic<bool>> connected,
                                 std::shared_ptr<PageFreshness> freshness, std::chrono::milliseconds pause,
                                 std::chrono::milliseconds quit_check) {
  QuitWatch watch(SimulatorKind::IRacing, quit_check);
  while (true) {
    auto reader = client->lock();
    std::optional<std::string_view> quit;
    auto next = reader->read_next(stop, [&] {
      // Keeping the answer outside the callback lets the code below tell a simulator that quit
      // from a connection that broke, as both end without a snapshot.
      quit = watch.quit([&] { return reader->published(); });
      return quit.has_value();
    });
    if (!next) {
      // Tested first so that a requested stop is not logged as a lost connection and leaves the
      // shared state alone.
      if (stop.stop_requested()) return;
      if (quit)
        kReaderLog.info("iRacing has quit ({}), disconnecting", *quit);
      else
        kReaderLog.warn("iRacing connection lost - sim state returned None");
      // The flag goes down before the snapshot is dropped, so new getter calls are refused first.
      // A getter already past its check can still meet an empty snapshot, which is why they test
      // for it.
      connected->store(false);
      // Only the snapshot is reset; the other fields of the state keep their last values.
      state->write()->snapshot.reset();
      kReaderLog.debug("State updater task exiting");
      return;
    }
    watch.alive();
    freshness->moved();
    apply_snapshot(*state->write(), std::move(*next));
    // A stop request cuts the pause short and ends the loop without touching the flag or the
    // snapshot.
    if (!shell::sleep_for(stop, pause)) return;
  }
}

// Closes the getters through the flag and gives up this object's share of the client. The updater
// is neither stopped nor joined here; it holds its own share and runs until it ends by itself.
BridgeResult<void> IRacingAdapter::disconnect() {
  connected_->store(false);
  client_.reset();
  return {};
}

BridgeResult<TelemetryReceiver> IRacingAdapter::subscribe_telemetry() { return telemetry_.subscribe(); }

BridgeResult<void> IRacingAdapter::unsubscribe_telemetry() {
  telemetry_.unsubscribe();
  return {};
}

BridgeResult<void> IRacingAdapter::check_connected() const {
  if (!connected_->load()) return std::unexpected(BridgeError::not_connected("No iRacing connection"));
  return check_reader();
}

BridgeResult<void> IRacingAdapter::check_reader() const {
  if (!connected_->load()) return std::unexpected(BridgeError::not_connected("Dashvane not connected"));
  return {};
}

// Being connected without a reading yet gives a default record, not an error. The read guard lives
// until the return, so the updater cannot replace the snapshot during the conversion.
BridgeResult<SimTelemetry> IRacingAdapter::get_telemetry() const {
  VANTOREL_TRY(check_connected());
  auto state = sim_state_->read();
  if (!state->snapshot) return SimTelemetry{};
  return telemetry_from(*state->snapshot);
}

BridgeResult<ExtendedTelemetry> IRacingAdapter::get_extended_telemetry() const {
  VANTOREL_TRY(check_connected());
  return empty_extended_telemetry();
}

BridgeResult<SessionInfo> IRacingAdapter::get_session() const {
  VANTOREL_TRY(check_connected());
  auto state = sim_state_->read();
  if (!state->snapshot) return empty_session();
  return session_from(*state->snapshot);
}

BridgeResult<SimExtras> IRacingAdapter::get_extras() const {
  VANTOREL_TRY(check_connected());
  // Hands over the whole state, not just the snapshot, so extras_from also runs when there is no
  // snapshot.
  return SimExtras{extras_from(*sim_state_->read())};
}

BridgeResult<Standings> IRacingAdapter::get_standings() const {
  VANTOREL_TRY(check_connected());
  // The only getter that waits: for the first reading after a connect, about 4.5 s at most.
  for (unsigned attempt = 0;;) {
    // The read lock is a temporary that ends with this condition. Holding it through the sleep
    // below would keep the updater from storing the very snapshot awaited here.
    if (sim_state_->read()->snapshot) break;
    ++attempt;
    // Nine sleeps of 500 ms by default make the 4.5 s; the tenth look without a snapshot gives up
    // with empty standings, not an error.
    if (attempt > 9) {
      kReaderLog.info("standings() timed out waiting for sim_state");
      return Standings{};
    }
    // Logs attempts 1, 4 and 7 only.
    if ((attempt - 1) % 3 == 0) kReaderLog.trace("standings() waiting for sim_state, attempt {}", attempt);
    std::this_thread::sleep_for(options_.standings_poll);
  }
  auto state = sim_state_->read();
  // Tested again because the lock was released after the loop, and the updater may have dropped
  // the snapshot in between.
  if (!state->snapshot) {
    kReaderLog.warn("standings() sim_state is None");
    return Standings{};
  }
  return standings_from(*state->snapshot, record_stamp_ms());
}

// A car index without a driver gives the empty record, the same as having no snapshot, so callers
// cannot tell the two apart by an error.
BridgeResult<DriverInfo> IRacingAdapter::get_driver(std::int32_t car_idx) const {
  VANTOREL_TRY(check_connected());
  auto state = sim_state_->read();
  if (state->snapshot) {
    if (auto driver = driver_from(*state->snapshot, car_idx)) return *std::move(driver);
  }
  return empty_driver();
}

// The player's car and name come from the session information as the standings read them: the
// front end records the session under that car.
BridgeResult<DriverInfo> IRacingAdapter::get_player() const {
  VANTOREL_TRY(check_connected());
  std::int32_t player = 0;
  std::optional<DriverInfo> found;
  {
    auto state = sim_state_->read();
    if (state->snapshot) {
      // Without the variable, index 0 is taken for the player.
      player = dashvane::iracing::read_var_i32(*state->snapshot, "PlayerCarIdx").value_or(0);
      found = driver_from(*state->snapshot, player);
    }
  }
  DriverInfo driver = found ? *std::move(found) : empty_driver();
  // Set on the found and the empty record alike, so the result is marked as the player even when
  // the session lists no such driver.
  driver.car_idx = player;
  driver.is_player = true;
  return driver;
}

}  // namespace sim_bridge::iracing

namespace sim_bridge {

std::shared_ptr<IRacingSimAdapter> make_iracing_adapter() { return std::make_shared<iracing::IRacingAdapter>(); }

}  // namespace sim_bridge
