// The plug-in inside the shell: set-up, dispatch of its names as tasks, unknown names.
#include "store_fixture.hpp"

#include "session_store/plugin.hpp"

#include "shell/app.hpp"

#include <gmock/gmock.h>

#include <future>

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
  static shell::Reply invoke(shell::App& app, std::string name, json args = json::object()) {
    std::promise<shell::Reply> promise;
    auto future = promise.get_future();
    shell::Invocation inv;
    inv.app = &app;
    inv.command = std::move(name);
    inv.payload = std::move(args);
    inv.responder = shell::Responder([&](shell::Reply r) { promise.set_value(std::move(r)); });
    app.invoke(std::move(inv));
    return future.get();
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
