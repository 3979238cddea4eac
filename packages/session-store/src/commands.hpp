// The command frame shared by every store command, and the command table.
#pragma once

#include "db.hpp"
#include "records.hpp"
#include "session_store/state.hpp"

#include "shell/invoke.hpp"

#include <mutex>
#include <string_view>
#include <type_traits>
#include <vector>

namespace session_store {

struct Command {
  std::string_view name;
  shell::Reply (*run)(SessionStoreState& state, const shell::Invocation& inv);
};

// The 39 commands, in the order of the command table.
const std::vector<Command>& commands();
const Command* find_command(std::string_view name);

shell::Reply reject(const StoreError& error);

// A result as its reply: a record or list through to_json, a text as a string, nothing as null.
template <class T>
Result<json> as_json(Result<T> result) {
  if (!result) return std::unexpected(result.error());
  if constexpr (std::is_void_v<T>)
    return json(nullptr);
  else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T> || std::is_same_v<T, json>)
    return json(std::move(*result));
  else
    return to_json(*result);
}

// The frame around a command's work (its arguments are read before): opens the store when
// needed, then holds the state lock and the connection lock while `work` runs its statements.
template <class Work>
shell::Reply with_store(SessionStoreState& state, Work&& work) {
  if (auto opened = ensure_initialized(state); !opened) return reject(opened.error());
  Result<json> result = [&]() -> Result<json> {
    std::lock_guard state_lock(state.mutex);
    if (!state.store) return std::unexpected(StoreError{StoreError::Kind::not_initialized, {}});
    auto connection = state.store->connection->lock();
    return as_json(work(*connection));
  }();
  if (!result) return reject(result.error());
  return std::move(*result);
}

}  // namespace session_store
