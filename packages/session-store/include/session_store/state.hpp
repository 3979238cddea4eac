// The store's managed state, its error type and the entry that runs one command.
#pragma once

#include "session_store/tracking_lease.hpp"
#include "shell/invoke.hpp"
#include "shell/json.hpp"
#include "shell/runtime.hpp"

#include <chrono>
#include <cstdint>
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
  // Why a database error happened, where that decides what the store does next: a file that
  // cannot be written, or a disk without room, still lets the history be read.
  enum class Cause { other, read_only, disk_full };
  Kind kind;
  std::string detail;  // the payload the text carries (SQLite's message, an id, ...)
  Cause cause = Cause::other;

  static StoreError database(std::string message, Cause cause = Cause::other) {
    return {Kind::database, std::move(message), cause};
  }
};

// "Database error: ...", "Session not found: ...", "Store not initialized", ...
std::string format_store_error(const StoreError& error);

class Connection;

// The opened store: a connection that writes, and one that only reads, so that reads go on while
// a write waits for a lock that another process holds (the journal is WAL, whose readers never
// wait for its writer). Where the file cannot be written (a read-only file or folder, a full
// disk) the store opens with the reader alone, and `unwritable` says why.
struct SessionStore {
  std::string source;
  std::shared_ptr<shell::Mutex<Connection>> connection;
  std::shared_ptr<shell::Mutex<Connection>> reader;
  std::filesystem::path file;
  // The file's identity when it was opened: a file removed or replaced at its path since then
  // is no longer the store's.
  std::uint64_t device = 0, inode = 0;
  std::optional<StoreError> unwritable;
};

// What a command does with the database: reads, writes (the opening included), or nothing.
enum class Access { none, read, write };

// Gives the roaming application-data folder (the database lives in its "Kormo" folder), or the
// failure text of the look-up.
using DataFolder = std::function<std::expected<std::filesystem::path, std::string>()>;

// `$XDG_DATA_HOME`, else ~/.local/share.
std::expected<std::filesystem::path, std::string> roaming_data_folder();

// The plug-in's managed state, one per application.
//
// `mutex` guards `store`, which is empty until the first successful opening; it is held while
// the store opens, and briefly by each command to take the connections. Writes take turns at the
// writing connection's lock, reads at the reading one's.
struct SessionStoreState {
  explicit SessionStoreState(std::string source_name, DataFolder folder = roaming_data_folder)
      : source(std::move(source_name)), data_folder(std::move(folder)) {}

  const std::string source;
  const DataFolder data_folder;
  // How long a command may wait, from its call, for a lock that another connection holds on the
  // file before it fails with "database is locked".
  std::chrono::milliseconds busy_timeout{5000};
  std::mutex mutex;
  std::optional<SessionStore> store;
  // Who records sessions; it has a lock of its own, so a long store command never lets a
  // holder's lease run out.
  TrackingLease tracking_lease;

  // The plug-in's commands wait here, writes and reads apart, never on the shell's pool. The
  // plug-in's set-up makes them on the app's runtime, which stops them when the app goes.
  // Writes wait for another connection's lock, so a long queue of them means a held database and
  // the rest answer "busy" at once. Reads never wait for a lock (WAL): a deep queue of them is only
  // the page asking quickly, and their bound guards memory alone.
  static constexpr std::size_t kWaitingWrites = 16;
  static constexpr std::size_t kWaitingReads = 4096;
  std::shared_ptr<shell::SerialQueue> writes;
  std::shared_ptr<shell::SerialQueue> reads;
};

using Deadline = std::chrono::steady_clock::time_point;

// Opens the store when it is not open yet; a failed attempt leaves it unopened for the next try.
// A lock held on the file is waited for until `deadline`.
std::expected<void, StoreError> ensure_initialized(SessionStoreState& state, Deadline deadline);

// The names of the plug-in's commands, in the order of the command table.
const std::vector<std::string>& command_names();

// Runs one command of the plug-in on the calling thread, as the plug-in's task would: reads the
// arguments, opens the store when needed, does the work and gives the reply (or the rejection
// text). Unknown names give nullopt.
std::optional<shell::Reply> call_command(SessionStoreState& state, std::string_view command, shell::json args);

}  // namespace session_store
