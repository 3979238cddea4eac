// The store's managed state, its error type and the entry that runs one command.
#pragma once

#include "session_store/tracking_lease.hpp"
#include "shell/invoke.hpp"
#include "shell/json.hpp"
#include "shell/runtime.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace session_store {

struct StoreError {
  enum class Kind {
    database,
    session_not_found,
    lap_not_found,
    device_session_not_found,
    driver_not_found,
    incident_not_found,
    invalid_data,
    json,
    io,
    session_already_ended,
    not_initialized,
  };
  Kind kind;
  std::string detail;  // the payload the text carries (SQLite's message, an id, ...)

  static StoreError database(std::string message) { return {Kind::database, std::move(message)}; }
};

// "Database error: ...", "Session not found: ...", "Store not initialized", ...
std::string format_store_error(const StoreError& error);

class Connection;

// The opened store. The connection is created once and never closed during the run.
struct SessionStore {
  std::string source;
  std::shared_ptr<shell::Mutex<Connection>> connection;
};

// Gives the roaming application-data folder (the database lives in its "Kormo" folder), or the
// failure text of the look-up.
using DataFolder = std::function<std::expected<std::filesystem::path, std::string>()>;

// `$XDG_DATA_HOME`, else ~/.local/share.
std::expected<std::filesystem::path, std::string> roaming_data_folder();

// The plug-in's managed state, one per application.
//
// `mutex` guards `store`, which is empty until the first successful opening and is then never
// emptied; every command holds it for its whole work, so store commands run one at a time.
struct SessionStoreState {
  explicit SessionStoreState(std::string source_name, DataFolder folder = roaming_data_folder)
      : source(std::move(source_name)), data_folder(std::move(folder)) {}

  const std::string source;
  const DataFolder data_folder;
  std::mutex mutex;
  std::optional<SessionStore> store;
  // Who records sessions; it has a lock of its own, so a long store command never lets a
  // holder's lease run out.
  TrackingLease tracking_lease;
};

// Opens the store when it is not open yet; a failed attempt leaves it unopened for the next try.
std::expected<void, StoreError> ensure_initialized(SessionStoreState& state);

// The names of the plug-in's commands, in the order of the command table.
const std::vector<std::string>& command_names();

// Runs one command of the plug-in on the calling thread, as the plug-in's task would: reads the
// arguments, opens the store when needed, does the work and gives the reply (or the rejection
// text). Unknown names give nullopt.
std::optional<shell::Reply> call_command(SessionStoreState& state, std::string_view command, shell::json args);

}  // namespace session_store
