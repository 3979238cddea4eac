/*
 * Turns the text of a page's message into invocations for the app, and the app's replies into JSON
 * for the page. The text is read in full before anything is invoked, so one malformed call in a
 * list means that none of its calls runs. A message that has an id but cannot be read further is
 * answered with the error at once; otherwise a lone call and a list take separate paths into the
 * app. The page's id travels inside the answering closure, which may outlive the function that
 * made it.
 */
#include "gtk/calls.hpp"

#include "gtk/window_log.hpp"

namespace shell::gtk {
namespace {

// The pointer leads into `object` itself, so it is good only while that object lives unchanged.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// {"cmd": name, "args": {...}} from `window`.
std::expected<Invocation, std::string> invocation_of(const std::string& window, const json& call) {
  const json* cmd = call.is_object() ? member(call, "cmd") : nullptr;
  if (!cmd || !cmd->is_string()) return std::unexpected("the message must be {\"cmd\": name, \"args\": {...}}");
  Invocation inv;
  inv.command = cmd->get<std::string>();
  const json* args = member(call, "args");
  // Absent args become an empty object, while an explicit null is passed on as null.
  inv.payload = args ? *args : json::object();
  inv.window = window;
  inv.webview = window;
  return inv;
}

std::expected<std::vector<Invocation>, std::string> invocations_of(const std::string& window, const json& list) {
  // Both ends are refused: an empty list and one of 17 calls get this same error.
  if (!list.is_array() || list.empty() || list.size() > kMostCallsInOrder)
    return std::unexpected("the calls must be a list of 1 to " + std::to_string(kMostCallsInOrder) + " calls");
  std::vector<Invocation> calls;
  for (const auto& call : list) {
    auto inv = invocation_of(window, call);
    if (!inv) return std::unexpected(std::move(inv.error()));
    calls.push_back(std::move(*inv));
  }
  return calls;
}

void make_one(App& app, json id, Invocation inv, std::function<void(const json& id, json answer)> answer) {
  kLog.debug("invoke {} from window {}", inv.command, inv.window);
  // The responder keeps its own copy of the command's name, because `inv` is moved into the app
  // below.
  inv.responder = Responder([id = std::move(id), command = inv.command, answer = std::move(answer)](Reply r) {
    kLog.debug("invoke {} answered: {}", command, r ? "ok" : "rejected");
    answer(id, r ? json{{"ok", std::move(*r)}} : json{{"error", std::move(r.error())}});
  });
  app.invoke(std::move(inv));
}

void make_in_order(App& app, const std::string& window, json id, std::vector<Invocation> calls,
                   std::function<void(const json& id, json answer)> answer) {
  // Each call is logged as a lone call is, so that the log shows every command and its answer.
  std::vector<std::string> commands;
  // With debug logging off `commands` stays empty, and the logging loop in the answer then does
  // nothing.
  if (log::enabled(kLog.name, log::Level::debug)) {
    for (const auto& inv : calls) {
      kLog.debug("invoke {} from window {} (in order)", inv.command, window);
      commands.push_back(inv.command);
    }
  }
  app.invoke_in_order(
      std::move(calls), [id = std::move(id), commands = std::move(commands), answer = std::move(answer)](json answers) {
        for (std::size_t i = 0; i < commands.size() && i < answers.size(); ++i)
          kLog.debug("invoke {} answered: {}", commands[i], answers[i].contains("ok") ? "ok" : "rejected");
        // The outer "ok" stands even when single calls were rejected: each element carries its own
        // "ok" or "error".
        answer(id, json{{"ok", std::move(answers)}});
      });
}

}  // namespace

std::optional<PageCalls> read_page_calls(std::string_view text, const std::string& window) {
  auto parsed = parse_json(text);
  const json* id = parsed && parsed->is_object() ? member(*parsed, "id") : nullptr;
  // An id such as 1.5, true or null counts as no id.
  if (!id || !(id->is_string() || id->is_number_integer())) return std::nullopt;
  PageCalls message{*id};
  // A message with "calls" is read as a list, even if it also has a "cmd".
  if (const json* list = member(*parsed, "calls")) {
    message.in_order = true;
    message.calls = invocations_of(window, *list);
    return message;
  }
  auto inv = invocation_of(window, *parsed);
  if (inv)
    message.calls.value().push_back(std::move(*inv));
  else
    message.calls = std::unexpected(std::move(inv.error()));
  return message;
}

void answer_page_message(App& app, const std::string& window, std::string_view text,
                         std::function<void(const json& id, json answer)> answer) {
  auto message = read_page_calls(text, window);
  if (!message) {
    kLog.warn("a message from window {} without its call's id was dropped", window);
    return;
  }
  if (!message->calls) {
    answer(message->id, json{{"error", std::move(message->calls.error())}});
    return;
  }
  // front() is valid here, since a lone call that was read without error left exactly one
  // invocation.
  if (message->in_order)
    make_in_order(app, window, std::move(message->id), std::move(*message->calls), std::move(answer));
  else
    make_one(app, std::move(message->id), std::move(message->calls->front()), std::move(answer));
}

}  // namespace shell::gtk
