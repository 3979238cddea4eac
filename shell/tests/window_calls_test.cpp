// A page's messages to the window's handler: which carry a call, and the answer the page's bridge
// gets for each, from a real app and its commands.
#include "gtk/calls.hpp"

#include <gtest/gtest.h>

#include <future>

namespace {

using shell::json;

// The app behind these tests has one plugin, "p", so messages name its commands as "plugin:p|echo"
// and so on. The three commands cover a call's arguments, where it came from, and failure.
std::unique_ptr<shell::App> page_calls_app() {
  shell::Builder builder;
  shell::CommandTable table;
  // Sends the arguments back unchanged; a call without "args" gets {}, as the case with the key
  // "k" shows.
  table.add("echo", [](shell::Invocation& inv) -> shell::Reply { return std::get<json>(inv.payload); });
  table.add("where", [](shell::Invocation& inv) -> shell::Reply { return json({inv.window, inv.webview}); });
  table.add("fails", [](shell::Invocation&) -> shell::Reply { return std::unexpected(json("no")); });
  builder.plugin(shell::Plugin("p").commands(std::move(table)));
  return std::move(*builder.build(shell::Context{}));
}

// The page's key and its answer, as the window would hand them to the bridge.
std::pair<json, json> page_answer(shell::App& app, const std::string& window, std::string_view text) {
  // The callback writes to this local by reference, so the function has to wait for it before
  // returning. A promise takes one value, so a second answer to the same message would throw.
  std::promise<std::pair<json, json>> answered;
  shell::gtk::answer_page_message(app, window, text, [&](const json& id, json answer) {
    answered.set_value({id, std::move(answer)});
  });
  return answered.get_future().get();
}

TEST(PageCalls, AMessageWithoutAKeyCarriesNoCall) {
  // The keys refused here are a fraction, null, a boolean and an object; the next test has 7 and
  // "k" accepted.
  for (const char* text : {"", "not json", "[1]", R"("text")", R"({"cmd":"plugin:p|echo"})",
                           R"({"id":1.5,"cmd":"plugin:p|echo"})", R"({"id":null,"cmd":"plugin:p|echo"})",
                           R"({"id":true,"cmd":"plugin:p|echo"})", R"({"id":{"k":1},"cmd":"plugin:p|echo"})"})
    EXPECT_FALSE(shell::gtk::read_page_calls(text, "main")) << text;
}

TEST(PageCalls, EachCallIsAnsweredUnderThePagesKey) {
  auto app = page_calls_app();
  // Both id and answer are JSON text, parsed before comparing, so "k" keeps its quotes and spacing
  // doesn't matter. In a list each call has its own outcome inside an outer "ok", and a failing
  // one doesn't stop those after it; a malformed entry instead turns the whole answer into one
  // error.
  struct Case {
    const char* window;
    const char* message;
    const char* id;
    const char* answer;
  } cases[] = {
      {"main", R"({"id":7,"cmd":"plugin:p|echo","args":{"x":1}})", "7", R"({"ok":{"x":1}})"},
      {"main", R"({"id":"k","cmd":"plugin:p|echo"})", R"("k")", R"({"ok":{}})"},
      {"main", R"({"id":1,"cmd":"plugin:p|fails"})", "1", R"({"error":"no"})"},
      {"second", R"({"id":1,"cmd":"plugin:p|where"})", "1", R"({"ok":["second","second"]})"},
      {"main", R"({"id":2,"calls":[{"cmd":"plugin:p|echo","args":{"a":1}},{"cmd":"plugin:p|fails"},
                                  {"cmd":"plugin:p|where"}]})",
       "2", R"({"ok":[{"ok":{"a":1}},{"error":"no"},{"ok":["main","main"]}]})"},
      // What is no call is answered at once, with the error the page shows.
      {"main", R"({"id":3})", "3", R"({"error":"the message must be {\"cmd\": name, \"args\": {...}}"})"},
      {"main", R"({"id":3,"cmd":["plugin:p|echo"]})", "3",
       R"({"error":"the message must be {\"cmd\": name, \"args\": {...}}"})"},
      {"main", R"({"id":4,"calls":[]})", "4", R"({"error":"the calls must be a list of 1 to 16 calls"})"},
      {"main", R"({"id":4,"calls":{"cmd":"plugin:p|echo"}})", "4",
       R"({"error":"the calls must be a list of 1 to 16 calls"})"},
      {"main", R"({"id":5,"calls":[{"cmd":"plugin:p|echo"},{"args":{}}]})", "5",
       R"({"error":"the message must be {\"cmd\": name, \"args\": {...}}"})"},
  };
  for (const auto& c : cases) {
    auto [id, answer] = page_answer(*app, c.window, c.message);
    EXPECT_EQ(id, json::parse(c.id)) << c.message;
    EXPECT_EQ(answer, json::parse(c.answer)) << c.message;
  }
}

TEST(PageCalls, AMessageCarriesAtMostSixteenCallsInOrder) {
  auto app = page_calls_app();
  auto message = [](std::size_t count) {
    json calls = json::array();
    // Each call carries its index, so the echoed answers show their order: call 3 has to come back
    // fourth, as {"ok":{"n":3}}.
    for (std::size_t i = 0; i < count; ++i) calls.push_back({{"cmd", "plugin:p|echo"}, {"args", {{"n", i}}}});
    return shell::to_text(json{{"id", 1}, {"calls", calls}});
  };
  json expected = json::array();
  for (std::size_t i = 0; i < 16; ++i) expected.push_back({{"ok", {{"n", i}}}});
  // The inner parentheses keep the macro from splitting its argument at the commas between the
  // braces.
  EXPECT_EQ(page_answer(*app, "main", message(16)).second, (json{{"ok", expected}}));
  // One call past the limit refuses the whole message with a single error, with no answers for the
  // first sixteen.
  EXPECT_EQ(page_answer(*app, "main", message(17)).second,
            (json{{"error", "the calls must be a list of 1 to 16 calls"}}));
}

}  // namespace
