// Dispatch through the app: plug-in names, the ACL, unknown names, set-up order.
#include "shell/app.hpp"

#include "refuse_one_acl.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace {

using shell::json;

// Builds an app with two plugins, a handler for the unprefixed `ping` and an ACL that refuses
// `secret` of `store`. A null `setup_order` skips the recording; otherwise it must stay valid
// until this returns, as the setups run during the build.
std::unique_ptr<shell::App> make_app(std::vector<std::string>* setup_order = nullptr) {
  shell::Builder builder;
  shell::CommandTable store;
  store.add("echo", [](shell::Invocation& inv) -> shell::Reply { return std::get<json>(inv.payload); });
  // Would answer `leaked`, so the refusal expected below also shows that this reply did not get
  // out.
  store.add("secret", [](shell::Invocation&) -> shell::Reply { return json("leaked"); });
  store.add("throws", [](shell::Invocation&) -> shell::Reply { throw std::runtime_error("boom"); });
  builder.plugin(shell::Plugin("first").setup([setup_order](shell::App&) -> std::expected<void, std::string> {
    if (setup_order) setup_order->push_back("first");
    return {};
  }));
  builder.plugin(shell::Plugin("store")
                     .commands(std::move(store))
                     .setup([setup_order](shell::App&) -> std::expected<void, std::string> {
                       if (setup_order) setup_order->push_back("store");
                       return {};
                     }));
  // False passes the call on as not handled, which ends in the `not found` error; the match is
  // exact, so `Ping` gets that error.
  builder.invoke_handler([](shell::Invocation&& inv) {
    if (inv.command != "ping") return false;
    inv.responder.resolve("pong");
    return true;
  });
  shell::Context context;
  context.acl = std::make_shared<shell::testing::RefuseOneAcl>("store", "secret", "store.secret not allowed");
  auto app = builder.build(context);
  return std::move(*app);
}

// Turns the asynchronous invoke into a plain call: it blocks on the future until the responder
// runs, on whichever thread. That wait keeps `promise` in scope for the lambda's reference; a
// command that never answers would hang the test.
shell::Reply call(shell::App& app, std::string name, json args = json::object()) {
  std::promise<shell::Reply> promise;
  auto future = promise.get_future();
  shell::Invocation inv;
  inv.command = std::move(name);
  inv.payload = std::move(args);
  inv.responder = shell::Responder([&](shell::Reply r) { promise.set_value(std::move(r)); });
  app.invoke(std::move(inv));
  return future.get();
}

TEST(Dispatch, PluginSetupsRunInRegistrationOrder) {
  std::vector<std::string> order;
  make_app(&order);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "store"}));
}

// The setup's own error text becomes the build's error, and the setup registered after it does not
// run.
TEST(Dispatch, FailingSetupStopsTheBuild) {
  shell::Builder builder;
  bool later_ran = false;
  builder.plugin(shell::Plugin("bad").setup(
      [](shell::App&) -> std::expected<void, std::string> { return std::unexpected(std::string("no bus")); }));
  builder.plugin(shell::Plugin("later").setup([&](shell::App&) -> std::expected<void, std::string> {
    later_ran = true;
    return {};
  }));
  auto app = builder.build({});
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "no bus");
  EXPECT_FALSE(later_ran);
}

// A name with no `plugin:` prefix goes to the invoke handler. For a known plugin the error names
// the bare command (`nothing`); for an unknown plugin, or a name without `|`, it repeats the whole
// name. A handler's exception becomes an error reply with its text.
TEST(Dispatch, Answers) {
  auto app = make_app();
  struct Case {
    std::string name;
    shell::Reply reply;
  };
  const std::vector<Case> cases = {
      {"ping", json("pong")},
      {"Ping", std::unexpected(json("Command Ping not found"))},
      {"plugin:store|echo", json::object()},
      {"plugin:store|secret", std::unexpected(json("store.secret not allowed"))},
      {"plugin:store|nothing", std::unexpected(json("Command nothing not found"))},
      {"plugin:nobody|echo", std::unexpected(json("Command plugin:nobody|echo not found"))},
      {"plugin:app|version", json("")},
      {"plugin:window|title", json("")},
      {"plugin:event|emit",
       std::unexpected(json("invalid args `event` for command `emit`: command emit missing required key event"))},
      {"plugin:store", std::unexpected(json("Command plugin:store not found"))},
      {"plugin:store|throws", std::unexpected(json("internal error in command throws: boom"))},
  };
  for (const auto& c : cases) EXPECT_EQ(call(*app, c.name), c.reply) << c.name;
}

// A refused, unknown or failing call puts an `error` object at its own place in the answers, and
// the calls after it still run.
TEST(Dispatch, CallsInOrderAnswerTogetherAndEachWaitsForTheOneBefore) {
  shell::Builder builder;
  shell::CommandTable table;
  // The handlers hold copies of these pointers, which keep the log and its mutex alive as long as
  // the commands; the mutex is there because handlers can run on different threads.
  auto log = std::make_shared<std::vector<std::string>>();
  auto log_mutex = std::make_shared<std::mutex>();
  auto note = [log, log_mutex](std::string what) {
    std::lock_guard lock(*log_mutex);
    log->push_back(std::move(what));
  };
  // A task that takes a while: a call made after it must not start before it has answered.
  table.add("slow", [note](shell::Invocation&) -> shell::Reply {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    note("slow");
    return json("slept");
  });
  // Inline, so it needs no other thread and would be quickest to overtake `slow` if it did not
  // wait its turn.
  table.add(
      "next",
      [note](shell::Invocation&) -> shell::Reply {
        note("next");
        return json("after");
      },
      shell::Mode::inline_call);
  table.add("fails", [](shell::Invocation&) -> shell::Reply { return std::unexpected(json("no")); });
  builder.plugin(shell::Plugin("p").commands(std::move(table)));
  builder.plugin(shell::Plugin("store").commands([] {
    shell::CommandTable store;
    store.add("secret", [](shell::Invocation&) -> shell::Reply { return json("leaked"); });
    return store;
  }()));
  shell::Context context;
  context.acl = std::make_shared<shell::testing::RefuseOneAcl>("store", "secret", "store.secret not allowed");
  auto app = std::move(*builder.build(context));

  // No responder is set on these calls: the answers come back together through the callback below.
  std::vector<shell::Invocation> calls;
  for (const char* name :
       {"plugin:p|slow", "plugin:p|next", "plugin:p|fails", "plugin:store|secret", "plugin:p|nope", "plugin:p|next"}) {
    shell::Invocation inv;
    inv.command = name;
    calls.push_back(std::move(inv));
  }
  std::promise<json> answered;
  app->invoke_in_order(std::move(calls), [&](json answers) { answered.set_value(std::move(answers)); });
  EXPECT_EQ(answered.get_future().get(), json::parse(R"([{"ok":"slept"},{"ok":"after"},{"error":"no"},
    {"error":"store.secret not allowed"},{"error":"Command nope not found"},{"ok":"after"}])"));
  // Read without the mutex, as the answers arrive after the last handler has made its note. `next`
  // stands here twice because it is called twice.
  EXPECT_EQ(*log, (std::vector<std::string>{"slow", "next", "next"}));

  // An empty list still gets its callback, with an empty array; without it this wait would never
  // end.
  std::promise<json> none;
  app->invoke_in_order({}, [&](json answers) { none.set_value(std::move(answers)); });
  EXPECT_EQ(none.get_future().get(), json::array());
}

// Without a mode a command runs on another thread, while `inline_call` runs it on the caller's.
// Thread ids go through a hash because a reply is JSON.
TEST(Dispatch, TaskCommandsRunOffTheCallingThread) {
  shell::Builder builder;
  shell::CommandTable table;
  table.add("where", [](shell::Invocation&) -> shell::Reply {
    return json(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  });
  table.add(
      "here",
      [](shell::Invocation&) -> shell::Reply { return json(std::hash<std::thread::id>{}(std::this_thread::get_id())); },
      shell::Mode::inline_call);
  builder.plugin(shell::Plugin("p").commands(std::move(table)));
  auto app = std::move(*builder.build({}));
  const auto me = json(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  EXPECT_NE(*call(*app, "plugin:p|where"), me);
  EXPECT_EQ(*call(*app, "plugin:p|here"), me);
}

}  // namespace
