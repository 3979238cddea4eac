// The plug-in inside the shell: set-up, dispatch of its names as tasks, unknown names.
#include "store_fixture.hpp"

#include "session_store/plugin.hpp"

#include "shell/app.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace session_store::testing {
namespace {

class PluginTest : public StoreTest {
 protected:
  std::unique_ptr<shell::App> app() {
    shell::Builder builder;
    builder.manage(state_);  // the set-up keeps a state that is already there
    builder.plugin(session_store_plugin("vantorel"));
    auto built = builder.build(shell::Context{});
    EXPECT_TRUE(built.has_value());
    return built ? std::move(*built) : nullptr;
  }
  // Calls a command and hands back its answer to come, without waiting for it.
  static std::future<shell::Reply> post(shell::App& app, std::string name, json args = json::object()) {
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    auto future = promise->get_future();
    shell::Invocation inv;
    inv.app = &app;
    inv.command = std::move(name);
    inv.payload = std::move(args);
    inv.responder = shell::Responder([promise](shell::Reply r) { promise->set_value(std::move(r)); });
    app.invoke(std::move(inv));
    return future;
  }
  static shell::Reply invoke(shell::App& app, std::string name, json args = json::object()) {
    return post(app, std::move(name), std::move(args)).get();
  }
};

TEST_F(PluginTest, CommandsRunThroughTheShellOnTheStoresState) {
  auto a = app();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->state<SessionStoreState>(), state_);
  EXPECT_EQ(invoke(*a, "plugin:session-store|session_store_init"), shell::Reply(json(true)));
  EXPECT_TRUE(std::filesystem::exists(db_file()));
  EXPECT_EQ(invoke(*a, "plugin:session-store|session_get_db_path"), shell::Reply(json(db_file().string())));
  auto unknown = invoke(*a, "plugin:session-store|session_nope");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_THAT(unknown.error().dump(), ::testing::HasSubstr("session_nope"));
}

// Another connection holds a write transaction on the file (another program, a backup tool).
class WriteLock {
 public:
  explicit WriteLock(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE; DELETE FROM sessions WHERE id = 'none';", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  ~WriteLock() { release(); }
  void release() {
    if (db_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

bool ready(const std::future<shell::Reply>& f) {
  return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// While another connection holds the file's write lock, the writes that wait for it wait on the
// store's own queue: the shell's pool stays free for the other commands, reads answer from the
// WAL meanwhile, and writes beyond the queue's room answer "busy" at once.
TEST_F(PluginTest, WritesWaitingForALockHoldNeitherThePoolNorTheReads) {
  state_->busy_timeout = std::chrono::minutes(10);  // the writes wait until the lock goes
  auto a = app();
  ASSERT_TRUE(a);
  ASSERT_EQ(invoke(*a, "plugin:session-store|session_store_init"), shell::Reply(json(true)));
  ASSERT_TRUE(invoke(*a, "plugin:session-store|session_start", {{"session", session_json("before")}}).has_value());
  WriteLock lock(db_file());

  auto call = [&](std::string name, json args) {
    return post(*a, "plugin:session-store|" + std::move(name), std::move(args));
  };
  std::vector<std::future<shell::Reply>> writes;
  writes.push_back(call("session_start", {{"session", session_json("w0")}}));
  for (int i = 0; i < 200 && state_->writes->waiting() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(state_->writes->waiting(), 0u) << "the first write never started";
  for (int i = 1; i < 40; ++i)
    writes.push_back(call("session_start", {{"session", session_json("w" + std::to_string(i))}}));

  // The queue holds the running write and 16 behind it; the rest have their answer already.
  const std::size_t accepted = 1 + SessionStoreState::kWaitingWrites;
  for (std::size_t i = accepted; i < writes.size(); ++i) {
    ASSERT_TRUE(ready(writes[i])) << i;
    auto refused = writes[i].get();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Database error: database is busy: 16 commands are already waiting for it");
  }
  // A read answers while every accepted write still waits, and so does a task of the pool.
  auto list = call("session_list", {{"filter", json::object()}}).get();
  ASSERT_TRUE(list.has_value()) << list.error().dump();
  EXPECT_EQ(list->size(), 1u);
  EXPECT_EQ(a->runtime().block_on([] { return 7; }), 7);
  for (std::size_t i = 0; i < accepted; ++i) EXPECT_FALSE(ready(writes[i])) << i;

  lock.release();
  for (std::size_t i = 0; i < accepted; ++i) EXPECT_TRUE(writes[i].get().has_value()) << i;
  EXPECT_EQ(scalar("SELECT count(*) FROM sessions"), std::to_string(1 + accepted));
}

// Reads wait for no lock, so a burst of them far beyond the writes' room is answered whole: the
// page may ask for many lists at once and none of them is "busy".
TEST_F(PluginTest, ABurstOfReadsIsAnsweredWhole) {
  auto a = app();
  ASSERT_TRUE(a);
  ASSERT_EQ(invoke(*a, "plugin:session-store|session_store_init"), shell::Reply(json(true)));
  std::vector<std::future<shell::Reply>> reads;
  for (int i = 0; i < 500; ++i)
    reads.push_back(post(*a, "plugin:session-store|session_list", {{"filter", json::object()}}));
  for (auto& read : reads) {
    auto reply = read.get();
    ASSERT_TRUE(reply.has_value()) << reply.error().dump();
  }
}

// A command waits for another connection's lock until its time is up, counted from its call.
TEST_F(PluginTest, AWriteFailsWhenTheLockOutlastsItsWait) {
  state_->busy_timeout = std::chrono::milliseconds(50);
  auto a = app();
  ASSERT_TRUE(a);
  ASSERT_EQ(invoke(*a, "plugin:session-store|session_store_init"), shell::Reply(json(true)));
  WriteLock lock(db_file());
  EXPECT_EQ(invoke(*a, "plugin:session-store|session_start", {{"session", session_json("s")}}),
            shell::Reply(std::unexpected(json("Database error: database is locked"))));
  EXPECT_TRUE(invoke(*a, "plugin:session-store|session_get", {{"sessionId", "s"}}).has_value());
  lock.release();
  EXPECT_TRUE(invoke(*a, "plugin:session-store|session_start", {{"session", session_json("s")}}).has_value());
}

TEST_F(PluginTest, SetupRegistersAStateWithTheSourceName) {
  shell::Builder builder;
  builder.plugin(session_store_plugin("vantorel"));
  auto built = builder.build(shell::Context{});
  ASSERT_TRUE(built.has_value());
  auto state = (*built)->state<SessionStoreState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->source, "vantorel");
  EXPECT_FALSE(state->store.has_value());  // nothing is opened at set-up
}

}  // namespace
}  // namespace session_store::testing
