/*
 * Serves session, standings and telemetry records from the game's shared memory page, built anew
 * from the page on each request. connect() maps the page and starts a monitor thread, which shares
 * the page, the connected flag and the freshness tracker with the adapter. The monitor watches two
 * counters and clears the flag when the page is withdrawn or the game's process is gone; from then
 * on the getters answer "not connected". The table of car names is set separately through
 * configure() and is read under its lock.
 */
#include "adapters/lmu/lmu_adapter.hpp"

#include <algorithm>
#include <cctype>

#include "adapters/lmu/lmu_getters.hpp"
#include "adapters/page_capabilities.hpp"
#include "adapters/rfactor2/getters.hpp"
#include "adapters/rfactor2/rules.hpp"
#include "adapters/stamp.hpp"
#include "platform/process.hpp"
#include "provider/auto_detect.hpp"
#include "shell/json.hpp"
#include "shell/log.hpp"
#include "shell/try.hpp"
#include "sim_bridge/adapters.hpp"

namespace sim_bridge::lmu {
namespace {

namespace L = layout;

BridgeError not_connected() { return BridgeError::not_connected("LMU not connected"); }

// Whether the game still runs, by the process list. A list that cannot be had (the program
// cannot run, or hangs past its limit) counts as the game running: only a list without the
// game ends the connection.
bool game_running() {
  platform::process::Command tasklist{"tasklist", {"/FO", "CSV", "/NH"}, kTasklistTimeLimit};
  const auto output = platform::process::run(tasklist);
  if (!output || output->timed_out) return true;
  const auto names = parse_process_list(output->out);
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return is_lmu_image_name(n); });
}

// Whether the page's counters moved during one monitor tick, looking at them every counter look
// (each move marks the page fresh); none once the monitor is to end.
std::optional<bool> watch_counters(const LmuPage& page, std::pair<std::uint32_t, std::uint32_t>& last,
                                   const std::atomic<bool>& connected, PageFreshness& freshness,
                                   const LmuTiming& timing, const dashvane::OpenLimit& limit) {
  using Clock = std::chrono::steady_clock;
  bool moved = false;
  // The end of the tick is fixed once, so moves do not extend it. The loop also runs on after a
  // first move, because each later one has to refresh the freshness mark too.
  for (const auto until = Clock::now() + timing.monitor_tick;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return moved;
    // The pause is cut to what is left of the tick. It fails when a stop is requested, and that
    // ends the monitor.
    if (!dashvane::pause_within(std::min(timing.counter_look, left), limit)) return std::nullopt;
    if (!connected.load()) return std::nullopt;
    const std::pair now{page.get<std::uint32_t>(L::kCounterTelemetry), page.get<std::uint32_t>(L::kCounterScoring)};
    // Any difference counts, not just an increase, so a counter that wraps or restarts still shows
    // life. `last` belongs to the caller, so a move between two ticks is not lost.
    if (now == last) continue;
    last = now;
    moved = true;
    freshness.moved();
  }
}

void run_monitor(std::stop_token stop, std::shared_ptr<const LmuPage> page,
                 std::shared_ptr<std::atomic<bool>> connected, std::shared_ptr<PageFreshness> freshness,
                 LmuTiming timing) {
  const dashvane::OpenLimit limit{stop, std::nullopt};
  std::pair last{page->get<std::uint32_t>(L::kCounterTelemetry), page->get<std::uint32_t>(L::kCounterScoring)};
  // Silent ticks in a row; one move sets it back to 0.
  std::uint32_t idle = 0;
  for (;;) {
    const auto moved = watch_counters(*page, last, *connected, *freshness, timing, limit);
    if (!moved) return;
    if (*moved) {
      if (idle >= 5) kLog.debug("LMU shared memory resumed after {}s idle", idle * 2);
      idle = 0;
      continue;
    }
    ++idle;
    // A page removed is a game that has quit, however short the silence.
    if (!page->published()) {
      kLog.info("LMU shared memory removed \u2014 disconnecting");
      connected->store(false);
      return;
    }
    // The first four silent ticks are let pass. From the fifth on, each silent tick starts a
    // program to list the processes, which is too costly to do while data flows.
    if (idle <= 4) continue;
    if (game_running()) {
      // Tested for equality so that a long stay in the menus is logged once and not on every tick.
      if (idle == 5) kLog.debug("LMU shared memory idle for {}s but process still running (menus/loading)", idle * 2);
      continue;
    }
    kLog.info("LMU process no longer running \u2014 disconnecting");
    connected->store(false);
    return;
  }
}

// The setting's value: one JSON object whose members are all strings.
std::expected<std::map<std::string, std::string>, std::string> parse_vehicle_lookup(std::string_view value) {
  auto parsed = VANTOREL_TRY(shell::parse_json(value));
  if (!parsed.is_object())
    return std::unexpected(std::string("expected a JSON object of vehicle file names to car names"));
  std::map<std::string, std::string> table;
  for (const auto& [key, name] : parsed.items()) {
    // One bad value rejects the whole table, so a half-read lookup is never put in place.
    if (!name.is_string()) return std::unexpected("the value of `" + key + "` is not a string");
    table[key] = name.get<std::string>();
  }
  return table;
}

}  // namespace

LmuAdapter::LmuAdapter(LmuTiming timing)
    : freshness_(std::make_shared<PageFreshness>(timing.stale_after)), timing_(timing) {}

// Clearing the flag makes the monitor leave at its next look, even before the thread member is
// destroyed.
LmuAdapter::~LmuAdapter() { connected_->store(false); }

// Named as the rFactor 2 plug-in's adapter named Le Mans Ultimate, which the page has always shown.
AdapterCapabilities LmuAdapter::capabilities() const {
  return page_reader_capabilities(SimulatorKind::LeMansUltimate, "Le Mans Ultimate (dashvane/rF2)");
}

ConnectionStatus LmuAdapter::status() const {
  const bool connected = connected_->load();
  ConnectionStatus s;
  s.simulator = SimulatorKind::LeMansUltimate;
  s.detected = connected;
  s.connected = connected;
  s.quality = connected ? 1.0f : 0.0f;
  s.adapter = "LMU (native shared memory)";
  if (connected && vehicle_lookup_->lock()->empty()) {
    s.warnings.push_back("Vehicle lookup not loaded \u2014 cars are named by the game's vehicle names.");
  }
  freshness_->describe(s);
  return s;
}

BridgeResult<void> LmuAdapter::connect() {
  kLog.info("Attempting to connect to LMU via native shared memory (LMU_Data)...");
  std::shared_ptr<const LmuPage> page;
  for (int attempt = 1;; ++attempt) {
    auto opened = LmuPage::open();
    if (opened) {
      page = std::move(*opened);
      break;
    }
    // Tested after the attempt, so there is at least one try and no pause after the last: three
    // attempts mean two pauses. The pauses block the calling thread.
    if (attempt >= timing_.connect_attempts) {
      connected_->store(false);
      return std::unexpected(BridgeError::not_connected("LMU shared memory (LMU_Data) not available"));
    }
    std::this_thread::sleep_for(timing_.attempt_pause);
  }
  kLog.info("Connected to LMU native shared memory");
  // Assigning an empty jthread asks the old thread to stop and waits for it. If it were still
  // running, it could clear the shared flag after the new connection had set it.
  monitor_ = std::jthread();  // one monitor at a time: the previous one ends first
  page_ = page;
  freshness_->restart();
  // Set after the page and the freshness are in place, because the getters take this flag as leave
  // to use the page.
  connected_->store(true);
  // The thread gets its own copies of the shared pointers and no `this`, so it keeps the page
  // mapped for as long as it runs.
  monitor_ =
      shell::Runtime::spawn_loop([page, connected = connected_, freshness = freshness_, timing = timing_](
                                     std::stop_token stop) { run_monitor(stop, page, connected, freshness, timing); });
  const std::size_t entries = vehicle_lookup_->lock()->size();
  if (entries == 0) {
    kLog.info("LMU vehicle lookup is empty \u2014 cars are named by the game's vehicle names until a lookup is set");
  } else {
    kLog.info("LMU vehicle lookup has {} entries", entries);
  }
  return {};
}

BridgeResult<void> LmuAdapter::disconnect() {
  // The monitor is not waited for here. It sees the flag after its current pause and then lets go
  // of its own hold on the page.
  connected_->store(false);
  page_.reset();
  return {};
}

void LmuAdapter::configure(std::string_view key, std::string_view value) {
  if (key != "vehicle_lookup") {
    kLog.debug("LMU: unknown config key '{}'", key);
    return;
  }
  auto table = parse_vehicle_lookup(value);
  // A table that does not parse leaves the previous one in use.
  if (!table) {
    kLog.warn("Failed to parse vehicle_lookup JSON: {}", table.error());
    return;
  }
  std::size_t entries = 0;
  {
    // The lock covers just the swap and the count; parsing and logging happen outside it, so
    // readers of the table are not held up.
    auto current = vehicle_lookup_->lock();
    *current = std::move(*table);
    entries = current->size();
  }
  kLog.info("LMU vehicle lookup loaded: {} entries", entries);
}

BridgeResult<std::shared_ptr<const LmuPage>> LmuAdapter::page() const {
  // Success can still carry a null page, which is why the getters test the pointer and fall back
  // to an empty record. The returned shared pointer keeps the page alive while a record is built,
  // even if disconnect() runs meanwhile.
  if (!connected_->load()) return std::unexpected(not_connected());
  return page_;
}

BridgeResult<SimTelemetry> LmuAdapter::get_telemetry() const {
  auto p = VANTOREL_TRY(page());
  return p ? lmu_build_telemetry(*p) : SimTelemetry{};
}

BridgeResult<ExtendedTelemetry> LmuAdapter::get_extended_telemetry() const {
  auto p = VANTOREL_TRY(page());
  return p ? lmu_build_extended_telemetry(*p) : ExtendedTelemetry{};
}

BridgeResult<TelemetryReceiver> LmuAdapter::subscribe_telemetry() { return telemetry_.subscribe(); }

BridgeResult<void> LmuAdapter::unsubscribe_telemetry() {
  telemetry_.unsubscribe();
  return {};
}

BridgeResult<SessionInfo> LmuAdapter::get_session() const {
  auto p = VANTOREL_TRY(page());
  if (!p) return rfactor2::rf2_empty_session();
  // fetch_add returns the count before this call, so a dump is written on the 1st, 61st and 241st
  // count. Requests that find no page are not counted.
  const std::uint32_t previous = lmu_dump_counter().fetch_add(1);
  if (previous == 0 || previous == 60 || previous == 240) lmu_write_dump(*p, *vehicle_lookup_, previous);
  return lmu_build_session(*p);
}

BridgeResult<Standings> LmuAdapter::get_standings() const {
  auto p = VANTOREL_TRY(page());
  return p ? lmu_build_standings(*p, *vehicle_lookup_, record_stamp_ms()) : Standings{};
}

BridgeResult<DriverInfo> LmuAdapter::get_driver(std::int32_t car_idx) const {
  auto p = VANTOREL_TRY(page());
  return p ? lmu_build_driver(*p, *vehicle_lookup_, car_idx) : lmu_unknown_driver();
}

BridgeResult<DriverInfo> LmuAdapter::get_player() const {
  auto p = VANTOREL_TRY(page());
  if (p) return lmu_build_player(*p, *vehicle_lookup_);
  DriverInfo d = lmu_unknown_driver();
  // Even the placeholder is marked as the player, since the caller asked for exactly that driver.
  d.is_player = true;
  return d;
}

BridgeResult<SimExtras> LmuAdapter::get_extras() const {
  auto p = VANTOREL_TRY(page());
  return SimExtras{p ? lmu_build_extras(*p) : extras::RFactor2{}};
}

}  // namespace sim_bridge::lmu

namespace sim_bridge {

std::shared_ptr<SimAdapter> make_lmu_adapter() { return std::make_shared<lmu::LmuAdapter>(); }

}  // namespace sim_bridge
