// The shell's own commands that a page calls: the application's identity, events, and its
// window's title. Other core names in the access map are admitted but served by nothing, and
// answer as unknown commands.
#include "shell/app.hpp"
#include "shell/try.hpp"

#include <atomic>

namespace shell {

namespace {

Reply text_arg_or_error(const Invocation& inv, std::string_view key, std::string& out) {
  auto v = VANTOREL_TRY(arg<std::string>(inv, key));
  out = std::move(v);
  return json(nullptr);
}

}  // namespace

std::vector<Plugin> core_plugins() {
  std::vector<Plugin> plugins;

  CommandTable app;
  app.add(
      "version", [](Invocation& inv) -> Reply { return json(inv.app->context().package.version); }, Mode::inline_call);
  app.add(
      "name", [](Invocation& inv) -> Reply { return json(inv.app->context().package.name); }, Mode::inline_call);
  app.add(
      "identifier", [](Invocation& inv) -> Reply { return json(inv.app->context().identifier); }, Mode::inline_call);
  plugins.push_back(Plugin("app").commands(std::move(app)));

  CommandTable event;
  static std::atomic<std::uint32_t> next_listener{1};
  // The page's bridge keeps its own listeners; the shell only hands out their ids.
  event.add(
      "listen",
      [](Invocation& inv) -> Reply {
        std::string name;
        VANTOREL_TRY(text_arg_or_error(inv, "event", name));
        return json(next_listener++);
      },
      Mode::inline_call);
  event.add(
      "unlisten",
      [](Invocation& inv) -> Reply {
        std::string name;
        VANTOREL_TRY(text_arg_or_error(inv, "event", name));
        return json(nullptr);
      },
      Mode::inline_call);
  auto emit = [](Invocation& inv) -> Reply {
    std::string name;
    VANTOREL_TRY(text_arg_or_error(inv, "event", name));
    const auto& args = std::get<json>(inv.payload);
    inv.app->emit(name, args.is_object() && args.contains("payload") ? args["payload"] : json(nullptr));
    return json(nullptr);
  };
  event.add("emit", emit, Mode::inline_call);
  event.add("emit_to", emit, Mode::inline_call);
  plugins.push_back(Plugin("event").commands(std::move(event)));

  CommandTable window;
  window.add(
      "set_title",
      [](Invocation& inv) -> Reply {
        std::string title;
        VANTOREL_TRY(text_arg_or_error(inv, "value", title));
        inv.app->set_window_title(inv.window, title);
        return json(nullptr);
      },
      Mode::inline_call);
  window.add(
      "title", [](Invocation& inv) -> Reply { return json(inv.app->window_title(inv.window)); }, Mode::inline_call);
  plugins.push_back(Plugin("window").commands(std::move(window)));
  return plugins;
}

}  // namespace shell
