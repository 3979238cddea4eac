// The "session-store" plug-in: set-up, the command frame and the table of the 39 commands.
#include "session_store/plugin.hpp"

#include "commands.hpp"
#include "db.hpp"
#include "store.hpp"

#include "shell/app.hpp"
#include "shell/log.hpp"

#include <fmt/format.h>

namespace session_store {
std::string format_store_error(const StoreError& error) {
  using K = StoreError::Kind;
  switch (error.kind) {
    case K::database: return "Database error: " + error.detail;
    case K::session_not_found: return "Session not found: " + error.detail;
    case K::lap_not_found: return "Lap not found: " + error.detail;
    case K::device_session_not_found: return "Device session not found: " + error.detail;
    case K::driver_not_found: return "Driver not found: " + error.detail;
    case K::incident_not_found: return "Incident not found: " + error.detail;
    case K::invalid_data: return "Invalid data: " + error.detail;
    case K::json: return "JSON error: " + error.detail;
    case K::io: return "IO error: " + error.detail;
    case K::session_already_ended: return "Session already ended: " + error.detail;
    case K::not_initialized: break;
  }
  return "Store not initialized";
}

std::expected<void, StoreError> ensure_initialized(SessionStoreState& state, Deadline deadline) {
  std::lock_guard lock(state.mutex);
  if (state.store) return {};
  auto path = db_path(state.data_folder);
  if (!path) return std::unexpected(path.error());
  keep_folder_private(*path);
  auto db = Connection::open(*path);
  if (!db) return std::unexpected(db.error());
  db->wait_for_locks_until(deadline);
  if (auto ok = check_store_file(*db, *path); !ok) return std::unexpected(ok.error());
  keep_files_private(*path);
  if (auto ok = db->use_for_store(); !ok) return std::unexpected(ok.error());
  if (auto ok = init_schema(*db); !ok) return std::unexpected(ok.error());
  auto reader = Connection::open(*path, Connection::Mode::read_only);
  if (!reader) return std::unexpected(reader.error());
  kLog.info("Session store initialized for source: {}", state.source);
  state.store = SessionStore{state.source, std::make_shared<shell::Mutex<Connection>>(std::move(*db)),
                             std::make_shared<shell::Mutex<Connection>>(std::move(*reader))};
  return {};
}

shell::Reply reject(const StoreError& error) { return std::unexpected(shell::json(format_store_error(error))); }

namespace {

Deadline deadline_from_now(const SessionStoreState& state) {
  return std::chrono::steady_clock::now() + state.busy_timeout;
}

shell::Reply busy(std::size_t waiting) {
  return reject(StoreError::database(fmt::format("database is busy: {} commands are already waiting for it", waiting)));
}

// Hands the call to the queue of its access (the tracking lease, which needs no database, answers
// at once); a full queue answers "busy" at once.
void dispatch(SessionStoreState& state, const Command& command, shell::Invocation&& inv) {
  const Deadline deadline = deadline_from_now(state);
  auto run = [&state, &command, deadline](shell::Invocation& call) -> shell::Reply {
    Frame frame{state, command.access, deadline};
    return command.run(frame, call);
  };
  if (command.access == Access::none) return shell::run_command(run, inv);
  shell::SerialQueue& queue = command.access == Access::read ? state.reads : state.writes;
  const shell::Responder responder = inv.responder;
  if (!queue.try_post([run, inv = std::move(inv)]() mutable { shell::run_command(run, inv); }))
    responder.answer(busy(queue.waiting()));
}

}  // namespace

std::optional<shell::Reply> call_command(SessionStoreState& state, std::string_view command, shell::json args) {
  const Command* found = find_command(command);
  if (!found) return std::nullopt;
  shell::Invocation inv;
  inv.command = std::string(command);
  inv.payload = std::move(args);
  Frame frame{state, found->access, deadline_from_now(state)};
  return found->run(frame, inv);
}

const std::vector<std::string>& command_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& c : commands()) out.emplace_back(c.name);
    return out;
  }();
  return names;
}

const Command* find_command(std::string_view name) {
  for (const auto& c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

shell::Plugin session_store_plugin(std::string source_name) {
  shell::Plugin plugin("session-store");
  plugin.setup([source = std::move(source_name)](shell::App& app) -> std::expected<void, std::string> {
    // A state registered earlier (by the host or an earlier set-up) stays; this one is dropped.
    if (!app.state<SessionStoreState>()) app.manage(std::make_shared<SessionStoreState>(source));
    return {};
  });
  plugin.handler([](shell::Invocation&& inv) {
    const Command* command = find_command(inv.command);
    if (!command) return false;
    auto state = shell::arg_state<SessionStoreState>(inv, "state");
    if (!state) {
      inv.responder.reject(state.error());
      return true;
    }
    dispatch(**state, *command, std::move(inv));
    return true;
  });
  return plugin;
}

}  // namespace session_store
