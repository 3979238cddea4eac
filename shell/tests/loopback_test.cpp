// The loopback host: token, Host and Origin checks, bodies, channels and events.
#include "loopback/ws_session.hpp"
#include "loopback_client.hpp"
#include "refuse_one_acl.hpp"
#include "shell/try.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using shell::json;
using shell::testing::HttpClient;
using shell::testing::RunningApp;
using shell::testing::WsClient;
namespace http = boost::beast::http;

// Each test gets a host of its own, since gtest builds the fixture anew per test. The constructor
// registers the "demo" commands and starts the app; a test then reaches it through HttpClient or
// WsClient with the port and token of `running`. Some commands report back through fixture
// members, which is why they capture `this`: `tail_done` shows that a handler ran to its end, and
// the two promises let a test hold a command in mid-run.
class Loopback : public ::testing::Test {
 protected:
  Loopback() {
    shell::CommandTable demo;
    demo.add("echo", [](shell::Invocation& inv) -> shell::Reply {
      // std::get<json> would throw on a bytes payload, so that case is turned into an error first.
      // RawBytesReachTheCommandAsBytes relies on this text to tell that the body came in as bytes.
      if (std::holds_alternative<shell::Bytes>(inv.payload)) return std::unexpected(json("bytes payload"));
      return std::get<json>(inv.payload);
    });
    // The error value itself becomes the answer's JSON body, under status 400.
    demo.add("fail", [](shell::Invocation&) -> shell::Reply { return std::unexpected(json{{"type", "other"}}); });
    // Reached, it would answer "ran" with 200; the ACL set below refuses it, so a 403 also shows
    // that the handler did not run.
    demo.add("forbidden", [](shell::Invocation&) -> shell::Reply { return json("ran"); });
    demo.add("stream", [](shell::Invocation& inv) -> shell::Reply {
      // The argument names the channel as a string: with "__CHANNEL__:9" the messages arrive on
      // the client's WebSocket marked as channel 9.
      auto channel = VANTOREL_TRY(shell::arg_channel(inv, "onData"));
      for (int i = 0; i < 100; ++i)
        if (!channel.send(json(i))) return std::unexpected(json("send failed"));
      // A message already written as text goes out as that JSON, in the same order.
      if (!channel.send_text(R"({"pre":["written",1]})")) return std::unexpected(json("send failed"));
      return json(nullptr);
    });
    // "main" exists while a WebSocket client is connected, so this command is how the tests see a
    // client come and go.
    demo.add("window", [](shell::Invocation& inv) -> shell::Reply { return json(inv.app->window_exists("main")); });
    demo.add("emit", [](shell::Invocation& inv) -> shell::Reply {
      inv.app->emit("device-disconnected", json{{"path", "p"}});
      inv.app->emit("unheard", json(1));
      return json(nullptr);
    });
    // Answers at once, then goes on using the app for a while, as a command that logs or emits
    // after its reply does.
    demo.add("tail", [this](shell::Invocation& inv) -> shell::Reply {
      // The caller has its answer from here on, while the handler keeps running for at least 200
      // ms more. That gap lets a test destroy the app with a task still in flight.
      inv.responder.resolve(json(nullptr));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      inv.app->emit("unheard", json(1));
      // Set after the handler's last use of the app, so seeing it true means that nothing of the
      // task was still to touch the app.
      tail_done = true;
      return json(nullptr);
    });
    demo.add("flood", [](shell::Invocation& inv) -> shell::Reply {
      const json big(std::string(1024 * 1024, 'x'));
      for (int i = 0; i < 64; ++i) inv.app->emit("flood", big);
      return json(nullptr);
    });
    // Waits until the test lets it answer.
    demo.add("held", [this](shell::Invocation&) -> shell::Reply {
      // A promise can be set once and its future taken once, so a test may call "held" a single
      // time; a second call would throw std::future_error.
      held_started.set_value();
      held_release.get_future().wait();
      return json("answered");
    });
    // The table is moved into the plugin here, so commands have to be added above this line.
    builder.plugin(shell::Plugin("demo").commands(std::move(demo)));
    shell::Context context;
    context.acl =
        std::make_shared<shell::testing::RefuseOneAcl>("demo", "forbidden", "demo.forbidden not allowed by ACL");
    running = std::make_unique<RunningApp>(builder, context);
  }

  shell::Builder builder;
  std::unique_ptr<RunningApp> running;
  // Atomic because the handler writes it on the thread that runs the command and the test reads it
  // on its own.
  std::atomic<bool> tail_done{false};
  // `held_started` goes from the command to the test, `held_release` from the test to the command.
  std::promise<void> held_started, held_release;
};

// A command's answer leaves from the thread that ran it: it does not wait for the host's loop (a
// second hand-over for every command), here held by a task of its own.
TEST_F(Loopback, AnAnswerLeavesFromItsTaskWithoutWaitingForTheLoop) {
  HttpClient client(running->port);
  // The call blocks until the answer is in, so it runs on a thread of its own and leaves the test
  // free to hold the loop.
  auto answer = std::async(std::launch::async, [&] { return client.ipc("plugin:demo|held", "{}", running->token); });
  // The command must be running before the loop is held; otherwise the held loop could keep the
  // request itself from being taken in, and the test would measure the wrong thing.
  held_started.get_future().wait();
  // A promise can be moved but not copied. Behind a shared_ptr, and with the release as a
  // shared_future, the task's lambda stays copyable.
  auto loop_held = std::make_shared<std::promise<void>>();
  std::promise<void> loop_release;
  running->app->run_on_ui([loop_held, released = loop_release.get_future().share()] {
    loop_held->set_value();
    released.wait();
  });
  // Without this wait the command could be released before the loop is blocked, and an answer that
  // went through the loop would pass unnoticed.
  loop_held->get_future().wait();
  held_release.set_value();
  // The outcome is taken while the loop is still held. Read after the release, it would be true
  // for an answer that had waited for the loop as well.
  const bool arrived = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  loop_release.set_value();
  ASSERT_TRUE(arrived) << "the answer waited for the loop";
  EXPECT_EQ(answer.get().value(), json("answered"));
}

TEST_F(Loopback, CallsCommandsWithTheToken) {
  HttpClient client(running->port);
  auto ok = client.ipc("plugin:demo|echo", R"({"a":1})", running->token);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.value(), (json{{"a", 1}}));
  auto failed = client.ipc("plugin:demo|fail", "{}", running->token);
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.value(), (json{{"type", "other"}}));
  // An unknown command gets 400 like a failed one, not 404; the body tells them apart.
  auto unknown = client.ipc("no_such_command", "{}", running->token);
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.value(), json("Command no_such_command not found"));
}

TEST_F(Loopback, Refusals) {
  HttpClient client(running->port);
  const std::string port = std::to_string(running->port);
  struct Case {
    const char* what;
    std::string token;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // The first three cases vary the token alone, and the prefix shows that a match on the first 10
  // characters is not enough. The origins come with the right token, so their 403 is due to the
  // origin: the right address with port 1 is still foreign. The last case shows that an Origin
  // header as such is no reason to refuse.
  const std::vector<Case> cases = {
      {"no token", "", {}, 401},
      {"wrong token", std::string(64, 'a'), {}, 401},
      {"token prefix", running->token.substr(0, 10), {}, 401},
      {"foreign origin", running->token, {{"Origin", "http://evil.example"}}, 403},
      {"origin on another port", running->token, {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"own origin", running->token, {{"Origin", "http://127.0.0.1:" + port}}, 200},
  };
  for (const auto& c : cases)
    EXPECT_EQ(client.ipc("plugin:demo|echo", "{}", c.token, c.headers).status, c.status) << c.what;

  // Token and port are right and only the name in Host is foreign, as when a page's own domain is
  // made to resolve to 127.0.0.1.
  auto rebinding =
      client.request(http::verb::post, "/ipc/plugin%3Ademo%7Cecho", "{}",
                     {{"Host", "attacker.example:" + port}, {"Authorization", "Bearer " + running->token}}, false);
  EXPECT_EQ(rebinding.status, 403);

  auto acl = client.ipc("plugin:demo|forbidden", "{}", running->token);
  EXPECT_EQ(acl.status, 403);
  EXPECT_EQ(acl.value(), json("demo.forbidden not allowed by ACL"));
}

TEST_F(Loopback, BadBodiesGetAClearRejectionAndTheHostKeepsRunning) {
  HttpClient client(running->port);
  struct Case {
    const char* what;
    std::string body;
    int status;
  };
  // The first body ends where a value is due. The second nests 10,000 arrays and closes them all,
  // so it is well formed and refused for its depth. In the third, byte 0xC3 opens a two-byte UTF-8
  // sequence, which 0x28 cannot continue.
  const std::vector<Case> cases = {
      {"malformed", "{\"a\":", 400},
      {"deep nesting", std::string(10000, '[') + std::string(10000, ']'), 400},
      {"invalid utf-8", "{\"a\":\"\xc3\x28\"}", 400},
  };
  for (const auto& c : cases) {
    auto r = client.ipc("plugin:demo|echo", c.body, running->token);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_TRUE(json::accept(r.body)) << c.what << ": " << r.body;
  }
  // A body over the bound is refused from its announced length, before it is read.
  auto huge = client.raw("POST /ipc/plugin%3Ademo%7Cecho HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(running->port) +
                         "\r\nAuthorization: Bearer " + running->token + "\r\nContent-Type: application/json\r\n" +
                         "Content-Length: " + std::to_string(shell::loopback::kMaxBodyBytes + 1) + "\r\n\r\n[");
  // One byte of the announced body was sent, so an answer cannot have come from reading it whole.
  EXPECT_EQ(huge.status, 413);
  EXPECT_TRUE(json::accept(huge.body)) << huge.body;
  // A new connection, because the first still owes the rest of the body it announced.
  HttpClient again(running->port);
  EXPECT_EQ(again.ipc("plugin:demo|echo", "{}", running->token).status, 200);
}

// A refusal is decided from the request head: the host answers at once and never waits for (or
// buffers) a body that a refused caller announces but does not send.
TEST_F(Loopback, RefusesFromTheHeadWithoutReadingTheBody) {
  const std::string port = std::to_string(running->port);
  struct Case {
    const char* what;
    std::string host, extra;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", "127.0.0.1:" + port, "", 401},
      {"foreign origin", "127.0.0.1:" + port,
       "Authorization: Bearer " + running->token + "\r\nOrigin: http://evil.example\r\n", 403},
      {"foreign host", "attacker.example:" + port, "Authorization: Bearer " + running->token + "\r\n", 403},
      {"denied by the ACL", "127.0.0.1:" + port, "Authorization: Bearer " + running->token + "\r\n", 403},
  };
  for (const auto& c : cases) {
    // One connection per case: each request announces 1,000,000 bytes and sends none, so nothing
    // could follow it on the same connection.
    HttpClient client(running->port);
    // Just the ACL case calls the command that the ACL refuses. The others call "echo", which it
    // allows, so their status comes from the token, Origin or Host.
    const std::string command = std::string_view(c.what) == "denied by the ACL" ? "forbidden" : "echo";
    auto r = client.raw("POST /ipc/plugin%3Ademo%7C" + command + " HTTP/1.1\r\nHost: " + c.host + "\r\n" + c.extra +
                            "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n",
                        std::chrono::seconds(20));
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_TRUE(json::accept(r.body)) << c.what << ": " << r.body;
  }
}

TEST_F(Loopback, RefusedUpgradesGetTheirStatus) {
  const std::string port = std::to_string(running->port);
  auto upgrade = [&](const std::string& target, const std::string& extra) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + extra +
           "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  // A refused upgrade is answered in plain HTTP, so HttpClient can read its status. The last case
  // carries the right token, which leaves the path as the reason for its 404.
  const std::vector<Case> cases = {
      {"wrong token", upgrade("/ws?token=wrong", ""), 401},
      {"no token", upgrade("/ws", ""), 401},
      {"foreign origin", upgrade("/ws?token=" + running->token, "Origin: http://evil.example\r\n"), 403},
      {"another path", upgrade("/other?token=" + running->token, ""), 404},
  };
  for (const auto& c : cases) {
    HttpClient client(running->port);
    auto r = client.raw(c.request, std::chrono::seconds(20));
    EXPECT_EQ(r.status, c.status) << c.what;
  }
}

TEST_F(Loopback, RawBytesReachTheCommandAsBytes) {
  HttpClient client(running->port);
  // The content type decides how the body reaches the command: as octet-stream it arrives as
  // bytes, which "echo" rejects with its own error.
  auto r = client.ipc("plugin:demo|echo", "\x01\x02", running->token, {{"Content-Type", "application/octet-stream"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.value(), json("bytes payload"));
}

TEST_F(Loopback, ChannelMessagesArriveInOrderOnTheBoundSocket) {
  WsClient ws(running->port, running->token);
  HttpClient client(running->port);
  // The header ties the call to the socket opened above by its client id; the channel's messages
  // go there, not into the HTTP answer.
  auto r = client.ipc("plugin:demo|stream", R"({"onData":"__CHANNEL__:9"})", running->token,
                      {{shell::AppNames{}.client_header, ws.client_id}});
  ASSERT_EQ(r.status, 200) << r.body;
  for (int i = 0; i < 100; ++i) {
    auto m = ws.next();
    ASSERT_EQ(m["channel"], 9);
    ASSERT_EQ(m["message"], i);
  }
  // In the expected value the inner {"written", 1} becomes a JSON array, since its elements are
  // not pairs themselves: {"channel":9,"message":{"pre":["written",1]}}.
  EXPECT_EQ(ws.next(), (json{{"channel", 9}, {"message", {{"pre", {"written", 1}}}}}));
  // Without a bound client the channel has nowhere to go.
  auto unbound = client.ipc("plugin:demo|stream", R"({"onData":"__CHANNEL__:9"})", running->token);
  EXPECT_EQ(unbound.value(), json("send failed"));
}

TEST_F(Loopback, WindowExistsWhileAClientIsConnected) {
  HttpClient client(running->port);
  EXPECT_EQ(client.ipc("plugin:demo|window", "{}", running->token).value(), json(false));
  {
    WsClient ws(running->port, running->token);
    EXPECT_EQ(client.ipc("plugin:demo|window", "{}", running->token).value(), json(true));
    ws.close();
  }
  bool gone = false;
  // The close travels through the loop's socket handling; allow a loaded machine its time.
  for (int i = 0; i < 1000 && !gone; ++i) {
    gone = client.ipc("plugin:demo|window", "{}", running->token).value() == json(false);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST_F(Loopback, EventsReachOnlyListeners) {
  WsClient ws(running->port, running->token);
  ws.listen("device-disconnected");
  HttpClient client(running->port);
  // Each emit sends "unheard" after it too: heard, it would come between the two.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(client.ipc("plugin:demo|emit", "{}", running->token).status, 200);
    EXPECT_EQ(ws.next(), (json{{"event", "device-disconnected"}, {"payload", {{"path", "p"}}}}));
  }
}

// The app may go while a task is still running: the task finishes against a live backend before
// the backend goes (the sanitizer builds catch a use after free here).
TEST_F(Loopback, AppOutlivesTheTasksStillRunning) {
  HttpClient client(running->port);
  EXPECT_EQ(client.ipc("plugin:demo|tail", "{}", running->token).status, 200);
  // Must not return before the task has ended. The handler is likely still in its sleep here, so a
  // teardown that did not wait would leave `tail_done` false.
  running.reset();
  EXPECT_TRUE(tail_done);
}

// True once window "main" is gone, that is once the host has dropped its last client.
bool window_goes(HttpClient& client, const std::string& token) {
  // Polls for at least 20 s before giving up. The caller must have no other WebSocket client open,
  // or "main" would remain.
  for (int i = 0; i < 1000; ++i) {
    if (client.ipc("plugin:demo|window", "{}", token).value() == json(false)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(Loopback, AClientThatStopsReadingIsCutOff) {
  HttpClient client(running->port);
  WsClient ws(running->port, running->token);
  ws.listen("flood");
  // 64 MiB of events for a client that reads none of them.
  ASSERT_EQ(client.ipc("plugin:demo|flood", "{}", running->token).status, 200);
  // `ws` is still open on the test's side, so the window can go only because the host dropped the
  // client.
  EXPECT_TRUE(window_goes(client, running->token));
  WsClient again(running->port, running->token);
  EXPECT_FALSE(again.client_id.empty());
}

// A client may listen to kMaxListenedEvents names of at most kMaxEventNameBytes each; the listen
// past either bound ends its connection. A name listened to again takes no more room, and one
// given up makes room for another.
TEST_F(Loopback, AClientListeningPastItsBoundsIsCutOff) {
  using shell::loopback::kMaxEventNameBytes;
  using shell::loopback::kMaxListenedEvents;
  std::vector<std::string> full;
  for (std::size_t i = 0; i < kMaxListenedEvents; ++i) full.push_back("event-" + std::to_string(i));
  struct Case {
    const char* what;
    std::vector<std::string> heard;  // listened to first, each acknowledged
    std::string unlisten;            // then given up, when not empty
    std::string last;
    bool cut;
  } cases[] = {
      {"the most names, then one of them again", full, "", full.front(), false},
      {"one name more than the most", full, "", "one-more", true},
      {"the most names, one given up, then another", full, full.front(), "one-more", false},
      {"a name of the longest length", {}, "", std::string(kMaxEventNameBytes, 'n'), false},
      {"a name one byte longer", {}, "", std::string(kMaxEventNameBytes + 1, 'n'), true},
  };
  for (const auto& c : cases) {
    WsClient ws(running->port, running->token);
    for (const auto& name : c.heard) ws.listen(name);
    // Sent on the same socket ahead of the last listen, so the host sees it first. It brings no
    // message of its own: the next one read below must already be the reply to `last`.
    if (!c.unlisten.empty()) ws.send(json{{"unlisten", c.unlisten}});
    ws.send(json{{"listen", c.last}});
    json reply;
    bool cut = false;
    // next() throws once the host has ended the connection, which is how a cut shows here; `reply`
    // then stays null.
    try {
      reply = ws.next();
    } catch (const std::exception&) {
      cut = true;
    }
    // The reply is shortened to 80 characters because it can repeat a name of the longest length.
    EXPECT_EQ(cut, c.cut) << c.what << ": " << reply.dump().substr(0, 80);
    if (!c.cut) {
      EXPECT_EQ(reply, (json{{"listening", c.last}})) << c.what;
    }
  }
  WsClient again(running->port, running->token);
  EXPECT_FALSE(again.client_id.empty());
}

TEST_F(Loopback, WebSocketNeedsTheTokenAndOwnOrigin) {
  // The constructor throws when the upgrade is refused, so building the client is the whole check.
  EXPECT_ANY_THROW(WsClient(running->port, "wrong"));
  EXPECT_ANY_THROW(WsClient(running->port, running->token, "http://evil.example"));
  EXPECT_NO_THROW(WsClient(running->port, running->token, "http://127.0.0.1:" + std::to_string(running->port)));
}

// Answers "/app.js" with a script and other paths with the page. The page's head tag has mixed
// case and an attribute, so finding a literal "<head>" would not do; the script contains "</head>"
// to show that a script is not taken for a page.
class PageAssets : public shell::Assets {
 public:
  std::optional<shell::Asset> get(std::string_view path, shell::Encoding) const override {
    if (path == "/app.js") return shell::Asset{.mime_type = "text/javascript", .body = "console.log('</head>')"};
    return shell::Asset{
        .mime_type = "text/html",
        .body =
            "<!doctype html><HTML><Head lang=\"en\"><script type=\"module\" src=\"/app.js\"></script></head>"
            "<body></body></html>"};
  }
};

TEST(LoopbackPage, InitScriptsRunBeforeThePageOwnScripts) {
  shell::Builder builder;
  shell::Context context;
  context.assets = std::make_shared<PageAssets>();
  context.init_scripts = {"window.a = 1;", "window.b = '</script><script>alert(1)</script>';"};
  RunningApp running(builder, context);
  HttpClient client(running.port);

  const auto page = client.request(http::verb::get, "/", "", {}).body;
  // Both scripts stand in their given order right after the opening head tag, ahead of the page's
  // own. Each "</script" inside a script became "<\/script": JavaScript reads the same string, but
  // the HTML parser no longer ends the element there.
  EXPECT_EQ(page,
            "<!doctype html><HTML><Head lang=\"en\"><script>window.a = 1;</script>"
            "<script>window.b = '<\\/script><script>alert(1)<\\/script>';</script>"
            "<script type=\"module\" src=\"/app.js\"></script></head><body></body></html>");
  EXPECT_EQ(client.request(http::verb::get, "/app.js", "", {}).body, "console.log('</head>')")
      << "scripts stay as built";
}

}  // namespace
