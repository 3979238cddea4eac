// The command frame shared by every store command, and the command table.
#pragma once

#include "db.hpp"
#include "records.hpp"
#include "session_store/state.hpp"

#include "shell/invoke.hpp"
#include "shell/try.hpp"

#include <mutex>
#include <string_view>
#include <type_traits>
#include <vector>

namespace session_store {

// One command's run: the state, what the command does with the database, and until when it may
// wait for a lock on the file.
struct Frame {
  SessionStoreState& state;
  Access access;
  Deadline deadline;
};

struct Command {
  std::string_view name;
  Access access;
  shell::Reply (*run)(Frame& frame, const shell::Invocation& inv);
};

// The 39 commands, in the order of the command table.
const std::vector<Command>& commands();
const Command* find_command(std::string_view name);

shell::Reply reject(const StoreError& error);

// A result as its reply: a record or list through to_json, a text as a string, nothing as null.
template <class T>
Result<json> as_json(Result<T> result) {
  VANTOREL_TRY(result);
  if constexpr (std::is_void_v<T>)
    return json(nullptr);
  else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T> || std::is_same_v<T, json>)
    return json(std::move(*result));
  else
    return to_json(*result);
}

// The connection that a command of `access` uses, the store opened when needed: the reading one,
// or the writing one (opened for writing anew when the store could only read so far). A file
// removed or replaced at its path since it was opened is let go, and the file at the path opened.
Result<std::shared_ptr<shell::Mutex<Connection>>> take_connection(SessionStoreState& state, Access access,
                                                                  Deadline deadline);
// After a write through `used`: the error to answer when the file had been removed or replaced
// meanwhile (what was written is lost with it); the store then lets the file go.
std::optional<StoreError> written_to_moved_file(SessionStoreState& state,
                                                const std::shared_ptr<shell::Mutex<Connection>>& used);

// The frame around a command's work (its arguments are read before): opens the store when
// needed, then runs `work` with the connection that its access uses, holding that connection's
// lock. A read runs in one transaction, so that its statements see one state of the file.
template <class Work>
shell::Reply with_store(Frame& frame, Work&& work) {
  auto held = take_connection(frame.state, frame.access, frame.deadline);
  if (!held) return reject(held.error());
  Result<json> result = [&]() -> Result<json> {
    auto connection = (*held)->lock();
    connection->wait_for_locks_until(frame.deadline);
    if (frame.access != Access::read) return as_json(work(*connection));
    auto snapshot = VANTOREL_TRY(Transaction::read(*connection));
    return as_json(work(*connection));
  }();
  if (frame.access != Access::read)
    if (auto lost = written_to_moved_file(frame.state, *held)) return reject(*lost);
  if (!result) return reject(result.error());
  return std::move(*result);
}

}  // namespace session_store
