// A store over a generated history (20,000 sessions, 2,000 drivers met unless asked otherwise) in
// a temporary folder, for the store's benchmarks.
#pragma once

#include "history_fixture.hpp"
#include "session_store/state.hpp"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace store_bench {

using shell::json;

struct World {
  explicit World(int sessions, int drivers = 2000) {
    dir = std::filesystem::temp_directory_path() / ("vantorel-store-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    state = std::make_shared<session_store::SessionStoreState>(
        "vantorel", [d = dir] { return std::expected<std::filesystem::path, std::string>(d); });
    call("session_store_init");
    session_store::testing::HistoryShape shape;
    shape.sessions = sessions;
    shape.drivers = drivers;
    session_store::testing::write_history(db_file(), shape);
  }
  ~World() { std::filesystem::remove_all(dir); }

  std::filesystem::path db_file() const { return dir / "Kormo" / "sessions.db"; }

  json call(std::string_view command, json args = json::object()) {
    auto reply = session_store::call_command(*state, command, std::move(args));
    if (!reply || !reply->has_value())
      throw std::runtime_error(std::string(command) + " failed: " + (reply ? reply->error().dump() : "unknown"));
    return **reply;
  }

  std::filesystem::path dir;
  std::shared_ptr<session_store::SessionStoreState> state;
};

inline constexpr int kSessions = 20000;

}  // namespace store_bench
