// Opening URLs with the desktop's default handler: the opener's "open_url" within its scope,
// and the shell plug-in's "open" checked against its pattern. Both start xdg-open by argv.
#include "shell/services/services.hpp"

#include <platform/process.hpp>

#include <regex>

namespace shell::services {

namespace {

std::expected<void, std::string> xdg_open(const std::string& url) {
  // "--" is not understood by xdg-open; the callers' checks already rule out a leading "-".
  auto started = platform::process::spawn({.program = "xdg-open", .args = {url}});
  if (!started) return std::unexpected("Failed to open " + url + ": " + started.error().message);
  return {};
}

bool shell_open_enabled(const Context& context) {
  auto it = context.plugins.find("shell");
  if (it == context.plugins.end() || !it->is_object()) return false;
  auto open = it->find("open");
  return open != it->end() && open->is_boolean() && open->get<bool>();
}

}  // namespace

Plugin opener_plugin() {
  CommandTable table;
  table.add("open_url", [](Invocation& inv) -> Reply {
    auto url = arg<std::string>(inv, "url");
    if (!url) return std::unexpected(url.error());
    auto with = arg_optional<std::string>(inv, "with");
    if (!with) return std::unexpected(with.error());
    const auto& acl = inv.app->context().acl;
    if (acl && !acl->url_allowed("opener", "open_url", *url)) return std::unexpected(json("Not allowed to open url " + *url));
    if (with->has_value()) return std::unexpected(json("opening with a chosen program is not supported"));
    if (auto ok = xdg_open(*url); !ok) return std::unexpected(json(ok.error()));
    return json(nullptr);
  });
  return Plugin("opener").commands(std::move(table));
}

Plugin shell_plugin(std::string open_pattern) {
  auto pattern = std::make_shared<const std::regex>(open_pattern, std::regex::ECMAScript);
  CommandTable table;
  table.add("open", [pattern, open_pattern](Invocation& inv) -> Reply {
    auto path = arg<std::string>(inv, "path");
    if (!path) return std::unexpected(path.error());
    auto with = arg_optional<std::string>(inv, "with");
    if (!with) return std::unexpected(with.error());
    if (!shell_open_enabled(inv.app->context())) return std::unexpected(json("the shell's open is not enabled"));
    if (!std::regex_search(*path, *pattern, std::regex_constants::match_continuous))
      return std::unexpected(json("Not allowed to open " + *path + ": it does not match " + open_pattern));
    if (with->has_value()) return std::unexpected(json("opening with a chosen program is not supported"));
    if (auto ok = xdg_open(*path); !ok) return std::unexpected(json(ok.error()));
    return json(nullptr);
  });
  return Plugin("shell").commands(std::move(table));
}

}  // namespace shell::services
