// One call from the page: its name, arguments, caller and the responder that answers it once.
#pragma once

#include "shell/channel.hpp"
#include "shell/json.hpp"
#include "shell/try.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace shell {

class App;

using Bytes = std::vector<std::uint8_t>;
// JSON arguments, or a raw byte payload (which the JSON commands reject with their own text).
using Payload = std::variant<json, Bytes>;
// A success value, or the rejection value (a string for most commands, a record for some).
using Reply = std::expected<json, json>;

class Responder {
 public:
  using Fn = std::function<void(Reply)>;
  Responder() = default;
  explicit Responder(Fn fn) : state_(std::make_shared<State>(std::move(fn))) {}

  // Only the first answer reaches the page; copies share that guarantee.
  void answer(Reply reply) const;
  void resolve(json value) const { answer(Reply(std::move(value))); }
  void reject(json value) const { answer(std::unexpected(std::move(value))); }
  bool answered() const { return state_ && state_->done.load(); }

 private:
  struct State {
    explicit State(Fn f) : fn(std::move(f)) {}
    Fn fn;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
};

struct Invocation {
  App* app = nullptr;   // lives for the whole run
  std::string command;  // the name the handler matches: plain for the app, the plug-in's own name for a plug-in
  Payload payload = json::object();
  std::string window = "main";   // label of the calling window
  std::string webview = "main";  // the web view that channels of this call reach
  Responder responder;
};

// ---- argument readers, with the rejection texts the front end relies on ----------------------

// "invalid args `<key>` for command `<command>`: <message>"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view message);
// "Command <name> not found"
std::string command_not_found(std::string_view name);

// The value under `key`: nullptr when absent (or null, with null_is_absent). A raw payload or a
// missing required key rejects in the invalid-args form.
std::expected<const json*, json> arg_lookup(const Invocation& inv, std::string_view key, bool required,
                                            bool null_is_absent = false);

template <class T>
std::expected<T, json> arg(const Invocation& inv, std::string_view key) {
  auto found = VANTOREL_TRY(arg_lookup(inv, key, true));
  auto value = Readable<T>::read(*found);
  if (!value) return std::unexpected(json(invalid_args(inv.command, key, value.error())));
  return std::move(*value);
}

// Absent and null both give nullopt.
template <class T>
std::expected<std::optional<T>, json> arg_optional(const Invocation& inv, std::string_view key) {
  auto found = VANTOREL_TRY(arg_lookup(inv, key, false, true));
  if (found == nullptr) return std::optional<T>{};
  auto value = Readable<T>::read(*found);
  if (!value) return std::unexpected(json(invalid_args(inv.command, key, value.error())));
  return std::optional<T>{std::move(*value)};
}

// A channel passed by the page; bound to the calling web view.
std::expected<Channel, json> arg_channel(const Invocation& inv, std::string_view key);

// ---- command tables -----------------------------------------------------------------------------

enum class Mode { task, inline_call };

using CommandFn = std::function<Reply(Invocation&)>;

// Name -> command. Names match exactly (case-sensitive, no trimming). A task command runs on the
// app's runtime and answers when it ends; an inline one answers before dispatch returns.
class CommandTable {
 public:
  CommandTable& add(std::string name, CommandFn fn, Mode mode = Mode::task);
  // False when the name is not in the table (the call is left unanswered for the caller).
  bool dispatch(Invocation&& inv) const;
  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  struct Entry {
    CommandFn fn;
    Mode mode;
  };
  std::unordered_map<std::string, std::shared_ptr<const Entry>> entries_;
};

// Runs a command body and answers; an escaping exception becomes a rejection, never a crash.
void run_command(const CommandFn& fn, Invocation& inv);

}  // namespace shell
