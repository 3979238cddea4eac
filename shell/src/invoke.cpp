/*
 * Runs commands by name and sees that each call is answered at most once. CommandTable::dispatch
 * finds the entry and runs it on the calling thread or hands it to the app's runtime; run_command
 * passes the result, or an exception turned into an error, to the responder. Command functions
 * read their arguments through arg_lookup and arg_channel, whose errors are JSON ready to send
 * back.
 */
#include "shell/invoke.hpp"

#include "shell/app.hpp"
#include "shell/log.hpp"
#include "shell/try.hpp"

#include <exception>

namespace shell {

namespace {
constexpr log::Target kInvokeLog{"shell::invoke"};
}

void Responder::answer(Reply reply) const {
  if (!state_) return;
  // The exchange sets the flag and reads its old value in one step, so of two competing answers
  // one reaches fn and the other is dropped.
  if (state_->done.exchange(true)) return;
  state_->fn(std::move(reply));
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// The pointer refers into inv's payload and is valid only while that stays unchanged. A null
// pointer means an absent optional key. For {"a": null}, null_is_absent makes "a" missing, an
// error if required; without it the caller gets a pointer to the JSON null. A payload that is not
// an object has no keys.
std::expected<const json*, json> arg_lookup(const Invocation& inv, std::string_view key, bool required,
                                            bool null_is_absent) {
  if (std::holds_alternative<Bytes>(inv.payload))
    return std::unexpected(json(invalid_args(inv.command, key,
                                             "command " + inv.command + " expected a value for key " +
                                                 std::string(key) + " but the IPC call used a bytes payload")));
  const auto& args = std::get<json>(inv.payload);
  const json* found = nullptr;
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) found = &*it;
  }
  if (found && null_is_absent && found->is_null()) found = nullptr;
  if (!found && required)
    return std::unexpected(
        json(invalid_args(inv.command, key, "command " + inv.command + " missing required key " + std::string(key))));
  return found;
}

std::expected<Channel, json> arg_channel(const Invocation& inv, std::string_view key) {
  auto text = VANTOREL_TRY(arg<std::string>(inv, key));
  auto id = parse_channel_id(text);
  if (!id) return std::unexpected(json(id.error()));
  // Without an app the sink stays empty, yet the channel is still made. The weak pointer keeps a
  // channel from extending the sink's life.
  std::weak_ptr<MessageSink> sink;
  if (inv.app) sink = inv.app->sink();
  return Channel(std::move(sink), inv.webview, *id);
}

CommandTable& CommandTable::add(std::string name, CommandFn fn, Mode mode) {
  // A name added twice keeps the later entry.
  entries_[std::move(name)] = std::make_shared<const Entry>(Entry{std::move(fn), mode});
  return *this;
}

bool CommandTable::contains(std::string_view name) const { return entries_.contains(std::string(name)); }

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

// Exceptions end here as error replies, so neither dispatch's caller nor the runtime sees one from
// a command.
void run_command(const CommandFn& fn, Invocation& inv) {
  try {
    inv.responder.answer(fn(inv));
  } catch (const std::exception& e) {
    kInvokeLog.error("command {} failed: {}", inv.command, e.what());
    inv.responder.reject(json("internal error in command " + inv.command + ": " + e.what()));
  } catch (...) {
    inv.responder.reject(json("internal error in command " + inv.command));
  }
}

bool CommandTable::dispatch(Invocation&& inv) const {
  auto it = entries_.find(inv.command);
  // Nothing has been moved out of inv yet, so after false the caller can still answer it.
  if (it == entries_.end()) return false;
  // This share keeps the entry alive for a spawned task, even if the table replaces it or goes
  // away meanwhile.
  auto entry = it->second;
  // Without an app there is no runtime to spawn on, so the command runs here whatever its mode.
  if (entry->mode == Mode::inline_call || !inv.app) {
    run_command(entry->fn, inv);
    return true;
  }
  // inv.app is read before the argument is evaluated, so moving inv into the task on the same line
  // is in order.
  inv.app->runtime().spawn([entry, inv = std::move(inv)]() mutable { run_command(entry->fn, inv); });
  return true;
}

Plugin& Plugin::commands(CommandTable table) {
  auto shared = std::make_shared<const CommandTable>(std::move(table));
  handler_ = [shared](Invocation&& inv) { return shared->dispatch(std::move(inv)); };
  return *this;
}

}  // namespace shell
