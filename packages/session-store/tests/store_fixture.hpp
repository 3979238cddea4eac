// A store on a real SQLite file in a temporary folder of its own, driven through its commands.
#pragma once

#include "session_store/state.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace session_store::testing {

using shell::json;

class StoreTest : public ::testing::Test {
 protected:
  StoreTest()
      : state_(std::make_shared<SessionStoreState>(
            "vantorel", [dir = data_] { return std::expected<std::filesystem::path, std::string>(dir); })) {}

  std::filesystem::path db_file() const { return data_ / "Kormo" / "sessions.db"; }

  // A reply written as text is read back as its tree, as the page reads it.
  shell::Reply call(std::string_view command, json args = json::object()) {
    auto reply = call_command(*state_, command, std::move(args));
    if (!reply) ADD_FAILURE() << "unknown command " << command;
    if (!reply) return shell::Reply(std::unexpected(json("unknown command")));
    if (*reply) return shell::as_tree(**reply);
    return *reply;
  }
  // The success value; a rejection fails the test.
  json ok(std::string_view command, json args = json::object()) {
    auto reply = call(command, std::move(args));
    EXPECT_TRUE(reply.has_value()) << command << " rejected: " << reply.error().dump();
    return reply ? *reply : json();
  }
  // The rejection text; a success fails the test.
  std::string err(std::string_view command, json args = json::object()) {
    auto reply = call(command, std::move(args));
    EXPECT_FALSE(reply.has_value()) << command << " succeeded: " << reply->dump();
    return reply ? std::string() : reply.error().get<std::string>();
  }

  // Runs SQL on a second connection to the same file (as another writer would).
  void sql(const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_file().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    int rc = sqlite3_exec(db, ("PRAGMA foreign_keys=ON;" + text).c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << text;
    sqlite3_free(message);
    sqlite3_close(db);
  }
  // The first column of the first row, as text ("" for none or NULL).
  std::string scalar(const std::string& text) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(db_file().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW &&
        sqlite3_column_type(stmt, 0) != SQLITE_NULL)
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    else if (!stmt)
      ADD_FAILURE() << sqlite3_errmsg(db) << " in " << text;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }

  // The detail lines of SQLite's plan for `text` (unbound parameters count as NULL).
  std::vector<std::string> query_plan(const std::string& text) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(db_file().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    const std::string explain = "EXPLAIN QUERY PLAN " + text;
    EXPECT_EQ(sqlite3_prepare_v2(db, explain.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::vector<std::string> plan;
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
      plan.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return plan;
  }

  vantorel::testing::TempFolder folder_{"vantorel-store"};
  const std::filesystem::path data_ = folder_.path();  // the data folder, with the store's Kormo/ in it
  std::shared_ptr<SessionStoreState> state_;
};

// Records as the front end writes them; `extra` overrides or adds keys.
inline json session_json(const std::string& id, json extra = json::object()) {
  json s = {{"id", id},
            {"simulator", "iRacing"},
            {"trackName", "Monza"},
            {"sessionType", "race"},
            {"startedAt", "2024-05-01T10:00:00.000Z"},
            {"source", "vantorel"}};
  s.update(extra);
  return s;
}

inline json lap_json(const std::string& id, const std::string& session, int number, json extra = json::object()) {
  json l = {{"id", id},        {"sessionId", session}, {"lapNumber", number},
            {"lapTime", 90.5}, {"isValid", true},      {"pitted", false}};
  l.update(extra);
  return l;
}

inline json driver_json(const std::string& id, const std::string& name, json extra = json::object()) {
  json d = {{"id", id},
            {"name", name},
            {"simulator", "iRacing"},
            {"tag", "unknown"},
            {"racesTogether", 0},
            {"incidentCount", 0},
            {"firstSeen", "2024-05-01T10:00:00.000Z"},
            {"lastSeen", "2024-05-01T10:00:00.000Z"}};
  d.update(extra);
  return d;
}

inline json session_driver_json(const std::string& id, const std::string& session, const std::string& driver,
                                json extra = json::object()) {
  json d = {{"id", id}, {"sessionId", session}, {"driverId", driver}, {"driverName", "Driver " + driver}};
  d.update(extra);
  return d;
}

inline json incident_json(const std::string& id, const std::string& session, const std::string& driver,
                          json extra = json::object()) {
  json i = {{"id", id},           {"sessionId", session},
            {"driverId", driver}, {"severity", "minor"},
            {"theirFault", true}, {"recordedAt", "2024-05-01T10:05:00.000Z"}};
  i.update(extra);
  return i;
}

}  // namespace session_store::testing
