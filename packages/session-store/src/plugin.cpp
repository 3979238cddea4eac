// The "session-store" plug-in: set-up, the command frame and the table of the 39 commands.
#include "session_store/plugin.hpp"

#include "commands.hpp"
#include "db.hpp"
#include "db_files.hpp"
#include "schema.hpp"
#include "store.hpp"

#include "shell/app.hpp"
#include "shell/log.hpp"
#include "shell/try.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <cerrno>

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

namespace {

bool writing_impossible(const StoreError& error) {
  return error.cause == StoreError::Cause::read_only || error.cause == StoreError::Cause::disk_full;
}

// Records the identity of the file at `store.file`, as it is now.
void note_identity(SessionStore& store) {
  struct stat st {};
  if (::stat(store.file.c_str(), &st) != 0) return;
  store.device = st.st_dev;
  store.inode = st.st_ino;
}

// The file at the path is no longer the one the store opened: removed (with its folder, say) or
// replaced. What the store would write then goes to a file that no one finds again.
bool file_moved(const SessionStore& store) {
  struct stat st {};
  if (::stat(store.file.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  return st.st_dev != store.device || st.st_ino != store.inode;
}

std::shared_ptr<shell::Mutex<Connection>> shared(Connection&& connection) {
  return std::make_shared<shell::Mutex<Connection>>(std::move(connection));
}

// The store on `path` for reading and writing: the file recognised as the store's, the pragmas,
// the schema, then the reading connection.
Result<SessionStore> open_for_writing(const std::string& source, const std::filesystem::path& path, Deadline deadline) {
  keep_folder_private(path);
  auto db = VANTOREL_TRY(Connection::open(path));
  db.wait_for_locks_until(deadline);
  VANTOREL_TRY(check_store_file(db, path));
  keep_files_private(path);
  VANTOREL_TRY(db.use_for_store());
  VANTOREL_TRY(init_schema(db));
  auto reader = VANTOREL_TRY(Connection::open(path, Connection::Mode::read_only));
  SessionStore store{source, shared(std::move(db)), shared(std::move(reader)), path};
  note_identity(store);
  return store;
}

// The store on `path` for reading alone, when it cannot be written. It reads the file as one that
// nothing changes while it is open: with no lock and no shared memory, which a full disk or a
// read-only folder may not let SQLite make, and which the connection that writes once writing is
// possible again would then share.
Result<SessionStore> open_for_reading(const std::string& source, const std::filesystem::path& path, StoreError why) {
  auto db = VANTOREL_TRY(Connection::open(path, Connection::Mode::read_only_unchanging));
  VANTOREL_TRY(check_store_file(db, path));
  SessionStore store{source, nullptr, shared(std::move(db)), path};
  store.unwritable = std::move(why);
  note_identity(store);
  return store;
}

}  // namespace

std::expected<void, StoreError> ensure_initialized(SessionStoreState& state, Deadline deadline) {
  std::lock_guard lock(state.mutex);
  if (state.store) return {};
  auto path = VANTOREL_TRY(db_path(state.data_folder));
  auto store = open_for_writing(state.source, path, deadline);
  if (!store && writing_impossible(store.error())) {
    auto readable = open_for_reading(state.source, path, store.error());
    if (!readable) return std::unexpected(store.error());
    kLog.warn("Session store opened read-only: {}", format_store_error(store.error()));
    store = std::move(readable);
  }
  VANTOREL_TRY(store);
  kLog.info("Session store initialized for source: {}", state.source);
  state.store = std::move(*store);
  return {};
}

Result<std::shared_ptr<shell::Mutex<Connection>>> take_connection(SessionStoreState& state, Access access,
                                                                  Deadline deadline) {
  // A file removed or replaced at its path is let go once, and the one at the path opened.
  for (int attempt = 0; attempt < 2; ++attempt) {
    VANTOREL_TRY(ensure_initialized(state, deadline));
    std::lock_guard lock(state.mutex);
    if (!state.store) return std::unexpected(StoreError{StoreError::Kind::not_initialized, {}});
    if (file_moved(*state.store)) {
      kLog.warn("{} was removed or replaced while open; opening the file at its path", state.store->file.string());
      state.store.reset();
      continue;
    }
    if (access == Access::read) return state.store->reader;
    if (state.store->connection) return state.store->connection;
    // Read-only so far: the write tries to open the file for writing, which may be possible again.
    auto writable = VANTOREL_TRY(open_for_writing(state.source, state.store->file, deadline));
    kLog.info("Session store writable again: {}", state.store->file.string());
    const auto old_reader = state.store->reader;
    state.store = std::move(writable);
    // A read still on the old connection, which takes the file as unchanging, ends before the
    // write begins.
    { auto in_flight = old_reader->lock(); }
    return state.store->connection;
  }
  return std::unexpected(StoreError{StoreError::Kind::not_initialized, {}});
}

std::optional<StoreError> written_to_moved_file(SessionStoreState& state,
                                                const std::shared_ptr<shell::Mutex<Connection>>& used) {
  std::lock_guard lock(state.mutex);
  if (!state.store || state.store->connection != used || !file_moved(*state.store)) return std::nullopt;
  StoreError error = StoreError::database(
      "the database was removed or replaced while open, so this change is not "
      "kept: " +
      state.store->file.string());
  state.store.reset();
  return error;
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
// at once); a full queue answers "busy" at once, as does one that cannot start its thread (at a
// limit of the machine) with its own text.
void dispatch(SessionStoreState& state, const Command& command, shell::Invocation&& inv) {
  const Deadline deadline = deadline_from_now(state);
  auto run = [&state, &command, deadline](shell::Invocation& call) -> shell::Reply {
    Frame frame{state, command.access, deadline};
    return command.run(frame, call);
  };
  auto& queue = command.access == Access::read ? state.reads : state.writes;
  if (command.access == Access::none || !queue) return shell::run_command(run, inv);
  const shell::Responder responder = inv.responder;
  auto posted = queue->try_post([run, inv = std::move(inv)]() mutable { shell::run_command(run, inv); });
  if (posted) return;
  if (posted.error() == shell::SerialQueue::Refused::no_thread)
    responder.answer(reject(StoreError::database("no thread can be started to run the command")));
  else
    responder.answer(busy(queue->waiting()));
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
    auto state = app.state<SessionStoreState>();
    if (!state->writes) state->writes = app.runtime().serial_queue(SessionStoreState::kWaitingWrites);
    if (!state->reads) state->reads = app.runtime().serial_queue(SessionStoreState::kWaitingReads);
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
