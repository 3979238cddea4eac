// Lock discipline, shared by every body: the provider's lock first, then one adapter's lock at
// a time; both are released before the reply is written. The locks are fair, so a body never
// takes a lock it already holds (a waiting writer would deadlock it). The statuses are read
// without the adapters' locks, and "auto_connect" connects holding its adapter's lock alone, so
// no command waits behind a connect.
#include "plugin/commands.hpp"

#include "provider/auto_detect.hpp"
#include "sim_bridge/json.hpp"

#include "shell/app.hpp"
#include "shell/log.hpp"
#include "shell/try.hpp"

#include <algorithm>
#include <mutex>

namespace sim_bridge {

namespace {

constexpr shell::log::Target kProviderLog{"sim_bridge::provider"};

using shell::json;
using shell::Reply;

Reply reject(const BridgeError& error) { return std::unexpected(to_json(error)); }

template <class T>
Reply reply(const BridgeResult<T>& result) {
  if (!result) return reject(result.error());
  if constexpr (std::is_void_v<T>)
    return json(nullptr);
  else
    return to_json(*result);
}

// ---- the getter pattern ---------------------------------------------------------------------

// Runs one shared operation on the active adapter under both read locks; the record is written
// after they are released.
template <class Op>
Reply with_active(ProviderState& state, std::string_view none_message, Op op) {
  auto result = [&]() -> decltype(op(std::declval<const SimAdapter&>())) {
    auto provider = state.read();
    auto slot = provider->active_slot();
    if (!slot) return std::unexpected(BridgeError::not_connected(std::string(none_message)));
    auto adapter = slot->read();
    return op(static_cast<const SimAdapter&>(**adapter));
  }();
  return reply(result);
}

constexpr std::string_view kNoActive = "No active connection";

Reply get_telemetry(shell::Invocation&, ProviderState& state) {
  return with_active(state, kNoActive, [](const SimAdapter& a) { return a.get_telemetry(); });
}

Reply get_extended_telemetry(shell::Invocation&, ProviderState& state) {
  return with_active(state, kNoActive, [](const SimAdapter& a) { return a.get_extended_telemetry(); });
}

Reply get_session(shell::Invocation&, ProviderState& state) {
  return with_active(state, kNoActive, [](const SimAdapter& a) { return a.get_session(); });
}

Reply get_standings(shell::Invocation&, ProviderState& state) {
  return with_active(state, "No active connection for standings",
                     [](const SimAdapter& a) { return a.get_standings(); });
}

Reply get_driver(shell::Invocation& inv, ProviderState& state) {
  auto car_idx = VANTOREL_TRY(shell::arg<std::int32_t>(inv, "carIdx"));
  return with_active(state, kNoActive, [idx = car_idx](const SimAdapter& a) { return a.get_driver(idx); });
}

Reply get_player(shell::Invocation&, ProviderState& state) {
  return with_active(state, kNoActive, [](const SimAdapter& a) { return a.get_player(); });
}

Reply get_extras(shell::Invocation&, ProviderState& state) {
  return with_active(state, kNoActive, [](const SimAdapter& a) { return a.get_extras(); });
}

Reply get_capabilities(shell::Invocation&, ProviderState& state) {
  return with_active(state, kNoActive,
                     [](const SimAdapter& a) -> BridgeResult<AdapterCapabilities> { return a.capabilities(); });
}

// ---- connection commands --------------------------------------------------------------------

BridgeError no_adapter_for(SimulatorKind kind) {
  return BridgeError::not_connected(fmt::format("No adapter for {}", kind));
}

// Walks the adapters in registration order and runs `op` under the write lock of the first one
// serving `kind`; none when no adapter serves it.
template <class Op>
auto with_adapter_for(const SimProvider& provider, SimulatorKind kind, Op op)
    -> std::optional<decltype(op(std::declval<SimAdapter&>()))> {
  for (const auto& slot : provider.adapters) {
    auto adapter = slot->write();
    if ((*adapter)->simulator() != kind) continue;
    return op(**adapter);
  }
  return std::nullopt;
}

Reply get_available_sims(shell::Invocation&, ProviderState& state) {
  std::vector<ConnectionStatus> statuses;
  {
    auto provider = state.read();
    for (const auto& adapter : provider->unlocked) statuses.push_back(adapter->status());
    // Detection runs under the provider's read lock, so an "auto_connect" cannot change the
    // adapters between the statuses and what was detected.
    for (const auto& detection : auto_detect_sims()) {
      auto it = std::find_if(statuses.begin(), statuses.end(),
                             [&](const ConnectionStatus& s) { return s.simulator == detection.simulator; });
      if (it == statuses.end()) continue;
      it->detected = true;
      if (it->connected) continue;
      it->adapter = detection.process;
      if (detection.page_of_another_user)
        it->error = "Simulator detected, but its shared memory belongs to another user of this computer";
      else if (!detection.api_available)
        it->error = "Simulator detected, waiting for telemetry data";
    }
  }
  return to_json(statuses);
}

Reply connect_sim(shell::Invocation& inv, ProviderState& state) {
  auto kind = VANTOREL_TRY(shell::arg<SimulatorKind>(inv, "simulator"));
  auto result = [&]() -> BridgeResult<ConnectionStatus> {
    auto provider = state.read();
    auto outcome = with_adapter_for(*provider, kind, [](SimAdapter& a) -> BridgeResult<ConnectionStatus> {
      VANTOREL_TRY(a.connect());
      return a.status();
    });
    if (!outcome) return std::unexpected(no_adapter_for(kind));
    return std::move(*outcome);
  }();
  return reply(result);
}

Reply configure_sim(shell::Invocation& inv, ProviderState& state) {
  auto kind = VANTOREL_TRY(shell::arg<SimulatorKind>(inv, "simulator"));
  auto key = VANTOREL_TRY(shell::arg<std::string>(inv, "key"));
  auto value = VANTOREL_TRY(shell::arg<std::string>(inv, "value"));
  auto result = [&]() -> BridgeResult<ConnectionStatus> {
    auto provider = state.read();
    auto outcome = with_adapter_for(*provider, kind, [&](SimAdapter& a) {
      a.configure(key, value);
      return a.apply_config();
    });
    if (!outcome) return std::unexpected(no_adapter_for(kind));
    return std::move(*outcome);
  }();
  return reply(result);
}

Reply disconnect_all(shell::Invocation&, ProviderState& state) {
  auto provider = state.read();
  for (const auto& slot : provider->adapters) {
    auto adapter = slot->write();
    // One adapter failing to disconnect must not keep the others connected.
    (void)(*adapter)->disconnect();
  }
  return json(nullptr);
}

// The simulators auto_connect may choose, most wanted first; raceRoom is never chosen.
constexpr std::array<SimulatorKind, 6> kPreference{
    SimulatorKind::IRacing,  SimulatorKind::Acc,          SimulatorKind::LeMansUltimate,
    SimulatorKind::RFactor2, SimulatorKind::AssettoCorsa, SimulatorKind::Automobilista2,
};

// A simulator whose memory is there wins over the preference order.
std::optional<SimDetection> choose_detection(const std::vector<SimDetection>& detections) {
  for (bool need_api : {true, false})
    for (auto kind : kPreference)
      for (const auto& d : detections)
        if (d.simulator == kind && (d.api_available || !need_api)) return d;
  return std::nullopt;
}

ConnectionStatus explaining_status(const SimDetection& d) {
  ConnectionStatus s;
  s.simulator = d.simulator;
  s.detected = true;
  s.adapter = d.process;
  auto name = display_name(d.simulator);
  if (d.api_available)
    s.error = fmt::format(
        "{} is running but not in an active session yet. Recording will start automatically when you go on track.",
        name);
  else if (d.page_of_another_user)
    s.error = fmt::format("{} process detected, but its shared memory belongs to another user of this computer.", name);
  else if (d.simulator == SimulatorKind::LeMansUltimate || d.simulator == SimulatorKind::RFactor2)
    s.error = fmt::format(
        "{} process detected but shared memory API unavailable. Install the rF2SharedMemoryMapPlugin in the Plugins "
        "folder.",
        name);
  else
    s.error = fmt::format("{} process detected but shared memory is not available yet.", name);
  return s;
}

// The adapter connected already, made the active one; none when no adapter is connected (and
// then none is active).
std::optional<ConnectionStatus> activate_connected(ProviderState& state) {
  auto provider = state.write();
  for (std::size_t i = 0; i < provider->unlocked.size(); ++i) {
    if (!provider->unlocked[i]->is_connected()) continue;
    provider->active = i;
    return provider->unlocked[i]->status();
  }
  provider->active.reset();
  return std::nullopt;
}

// Connects the simulator found running. The provider's write lock is held only for moments, to
// settle which adapter is active: the connect itself, which may wait seconds for a game still in
// its menus, holds its adapter's lock alone, and meanwhile the getters answer at once that no
// adapter is active. One attempt runs at a time: a second waits for the first and finds its
// adapter connected.
BridgeResult<ConnectionStatus> auto_connect_to(ProviderState& state) {
  std::lock_guard one_at_a_time(state.connect_attempts);
  if (state.read()->adapters.empty()) return std::unexpected(BridgeError::not_connected("No adapters registered"));
  if (auto connected = activate_connected(state)) return *connected;

  auto chosen = choose_detection(auto_detect_sims());
  if (!chosen) return std::unexpected(BridgeError::not_connected("No simulator detected or running"));
  kProviderLog.info("Detected {} (api_available={})", chosen->simulator, chosen->api_available);
  if (!chosen->api_available) return explaining_status(*chosen);

  std::optional<std::size_t> index;
  std::shared_ptr<AdapterSlot> slot;
  {
    auto provider = state.read();
    for (std::size_t i = 0; i < provider->unlocked.size() && !slot; ++i) {
      if (provider->unlocked[i]->simulator() != chosen->simulator) continue;
      index = i;
      slot = provider->adapters[i];
    }
  }
  if (!slot) return explaining_status(*chosen);
  {
    auto adapter = slot->write();
    auto connected = (*adapter)->connect();
    if (!connected) {
      kProviderLog.warn("Failed to connect to {}: {}", chosen->simulator, connected.error());
      return explaining_status(*chosen);
    }
  }
  auto provider = state.write();
  // A "disconnect_all" may have come between the connect and this lock.
  const auto& adapter = provider->unlocked[*index];
  if (!adapter->is_connected()) return adapter->status();
  provider->active = index;
  kProviderLog.info("Connected to {}", chosen->simulator);
  return adapter->status();
}

Reply auto_connect(shell::Invocation&, ProviderState& state) { return reply(auto_connect_to(state)); }

// ---- replay and camera ----------------------------------------------------------------------

enum class Access { shared, exclusive };

constexpr std::string_view kNoReplay = "Replay control not available";
constexpr std::string_view kNoCamera = "Camera control not available";

// Runs one iRacing operation through the typed handle, whichever adapter is active.
template <class Op>
Reply with_iracing(ProviderState& state, Access access, std::string_view unavailable, Op op) {
  auto result = [&]() -> decltype(op(std::declval<IRacingSimAdapter&>())) {
    auto provider = state.read();
    if (!provider->iracing) return std::unexpected(BridgeError::feature_unavailable(std::string(unavailable)));
    const auto& handle = *provider->iracing;
    if (access == Access::shared) {
      auto guard = handle.slot->read();
      return op(*handle.adapter);
    }
    auto guard = handle.slot->write();
    return op(*handle.adapter);
  }();
  return reply(result);
}

Reply get_replay_position(shell::Invocation&, ProviderState& state) {
  return with_iracing(state, Access::shared, kNoReplay,
                      [](const IRacingSimAdapter& a) { return a.iracing_replay_position(); });
}

Reply replay_play(shell::Invocation&, ProviderState& state) {
  return with_iracing(state, Access::exclusive, kNoReplay,
                      [](IRacingSimAdapter& a) { return a.iracing_replay_play(); });
}

Reply replay_pause(shell::Invocation&, ProviderState& state) {
  return with_iracing(state, Access::exclusive, kNoReplay,
                      [](IRacingSimAdapter& a) { return a.iracing_replay_pause(); });
}

Reply replay_set_speed(shell::Invocation& inv, ProviderState& state) {
  auto speed = VANTOREL_TRY(shell::arg<float>(inv, "speed"));
  return with_iracing(state, Access::exclusive, kNoReplay,
                      [s = speed](IRacingSimAdapter& a) { return a.iracing_replay_set_speed(s); });
}

Reply replay_seek_frame(shell::Invocation& inv, ProviderState& state) {
  auto frame = VANTOREL_TRY(shell::arg<std::int32_t>(inv, "frame"));
  return with_iracing(state, Access::exclusive, kNoReplay,
                      [f = frame](IRacingSimAdapter& a) { return a.iracing_replay_seek(f); });
}

Reply get_camera_groups(shell::Invocation&, ProviderState& state) {
  return with_iracing(state, Access::shared, kNoCamera,
                      [](const IRacingSimAdapter& a) { return a.iracing_camera_groups(); });
}

Reply get_current_camera(shell::Invocation&, ProviderState& state) {
  return with_iracing(state, Access::shared, kNoCamera,
                      [](const IRacingSimAdapter& a) { return a.iracing_current_camera(); });
}

Reply set_camera_group(shell::Invocation& inv, ProviderState& state) {
  auto group = VANTOREL_TRY(shell::arg<std::int32_t>(inv, "groupId"));
  return with_iracing(state, Access::exclusive, kNoCamera,
                      [g = group](IRacingSimAdapter& a) { return a.iracing_set_camera_group(g); });
}

Reply set_camera_target(shell::Invocation& inv, ProviderState& state) {
  auto car_idx = VANTOREL_TRY(shell::arg<std::int32_t>(inv, "carIdx"));
  return with_iracing(state, Access::exclusive, kNoCamera,
                      [c = car_idx](IRacingSimAdapter& a) { return a.iracing_set_camera_target(c); });
}

}  // namespace

const std::array<BridgeCommand, 22>& bridge_commands() {
  static const std::array<BridgeCommand, 22> commands{{
      {"get_available_sims", get_available_sims},
      {"connect_sim", connect_sim},
      {"auto_connect", auto_connect},
      {"disconnect_all", disconnect_all},
      {"configure_sim", configure_sim},
      {"get_telemetry", get_telemetry},
      {"get_extended_telemetry", get_extended_telemetry},
      {"get_session", get_session},
      {"get_standings", get_standings},
      {"get_driver", get_driver},
      {"get_player", get_player},
      {"get_extras", get_extras},
      {"get_capabilities", get_capabilities},
      {"get_replay_position", get_replay_position},
      {"replay_play", replay_play},
      {"replay_pause", replay_pause},
      {"replay_set_speed", replay_set_speed},
      {"replay_seek_frame", replay_seek_frame},
      {"get_camera_groups", get_camera_groups},
      {"get_current_camera", get_current_camera},
      {"set_camera_group", set_camera_group},
      {"set_camera_target", set_camera_target},
  }};
  return commands;
}

Reply run_bridge_command(const BridgeCommand& command, shell::Invocation& inv, ProviderState& state) {
  try {
    return command.body(inv, state);
  } catch (const std::exception& e) {
    kProviderLog.error("{} failed: {}", command.name, e.what());
    return reject(BridgeError::internal(e.what()));
  } catch (...) {
    return reject(BridgeError::internal(std::string(command.name) + " failed"));
  }
}

shell::CommandTable bridge_command_table() {
  shell::CommandTable table;
  for (const auto& command : bridge_commands()) {
    table.add(std::string(command.name), [&command](shell::Invocation& inv) -> Reply {
      auto state = VANTOREL_TRY(shell::arg_state<ProviderState>(inv, "state"));
      return run_bridge_command(command, inv, *state);
    });
  }
  return table;
}

}  // namespace sim_bridge
