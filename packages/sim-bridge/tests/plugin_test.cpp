// The plug-in as the application builds it: set-up through the shell, commands dispatched as
// tasks on the app's runtime with the managed provider looked up by type.
#include "sim_bridge/plugin.hpp"

#include "support/sim_machine.hpp"

#include "sim_bridge/provider.hpp"

#include "shell/app.hpp"
#include "shell/log.hpp"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace sim_bridge;
using shell::json;

struct BuiltApp {
  std::unique_ptr<shell::App> app;

  explicit BuiltApp() {
    shell::Builder builder;
    builder.plugin(sim_bridge_plugin());
    auto built = builder.build(shell::Context{});
    if (built) app = std::move(*built);
  }

  const shell::Plugin& plugin() const { return app->plugins().front(); }

  // Dispatches like the shell does; nullopt when the plug-in does not handle the name.
  std::optional<shell::Reply> call(std::string name, json args = json::object()) {
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    auto future = promise->get_future();
    shell::Invocation inv;
    inv.app = app.get();
    inv.command = std::move(name);
    inv.payload = std::move(args);
    inv.responder = shell::Responder([promise](shell::Reply r) { promise->set_value(std::move(r)); });
    if (!plugin().dispatch(std::move(inv))) return std::nullopt;
    return future.get();
  }
};

TEST(BridgePlugin, SetUpManagesTheProviderAndLogsItsLines) {
  shell::log::Capture log;
  BuiltApp built;
  ASSERT_TRUE(built.app);
  EXPECT_EQ(built.plugin().name(), "sim-bridge");
  auto state = built.app->state<ProviderState>();
  ASSERT_NE(state, nullptr);
  {
    auto provider = state->read();
    ASSERT_EQ(provider->adapters.size(), 4u);
    EXPECT_FALSE(provider->active);
    ASSERT_TRUE(provider->iracing);
    EXPECT_EQ((*provider->iracing->slot->read())->simulator(), SimulatorKind::IRacing);
  }
  std::vector<std::string> lines;
  for (const auto& r : log.records())
    if (r.target == "sim_bridge::plugin") lines.push_back(r.message);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Registered iRacing adapter", "Registered Le Mans Ultimate adapter (native)",
                                      "Registered rFactor 2 adapter", "Registered Assetto Corsa adapter",
                                      "sim-bridge plugin initialized"}));
}

TEST(BridgePlugin, CommandsRunAsTasksAndRejectWithTheErrorRecord) {
  sim_bridge::testing::SimMachine machine;  // nothing runs
  BuiltApp built;
  ASSERT_TRUE(built.app);

  auto session = built.call("get_session");
  ASSERT_TRUE(session);
  EXPECT_EQ(shell::to_text(session->error()), R"({"message":"No active connection","type":"notConnected"})");

  auto driver = built.call("get_driver", {{"carIdx", "3"}});
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->error(), json("invalid args `carIdx` for command `get_driver`: invalid type: string \"3\", "
                                  "expected i32"));

  auto sims = built.call("get_available_sims");
  ASSERT_TRUE(sims && *sims);
  ASSERT_EQ((*sims)->size(), 4u);
  EXPECT_EQ((**sims)[0]["simulator"], "iRacing");
  EXPECT_EQ((**sims)[3]["simulator"], "assettoCorsa");

  EXPECT_EQ(built.call("auto_connect")->error(),
            (json{{"message", "No simulator detected or running"}, {"type", "notConnected"}}));

  EXPECT_FALSE(built.call("get_session "));
  EXPECT_FALSE(built.call("GET_SESSION"));
}

}  // namespace
