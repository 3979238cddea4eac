// Launch at log-in: an XDG autostart entry, which session managers start after log-in.
#include "desktop_entry.hpp"
#include "shell/services/services.hpp"

#include "platform/user_file.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <sstream>

namespace shell::services {

namespace fs = std::filesystem;

namespace {

fs::path entry_path(const App& app) {
  const auto& id = app.context().identifier;
  return config_home() / "autostart" / ((id.empty() ? std::string("shell-app") : id) + ".desktop");
}

std::string entry_text(const App& app, const std::vector<std::string>& launch_args) {
  std::vector<std::string> argv{self_path()};
  argv.insert(argv.end(), launch_args.begin(), launch_args.end());
  const auto& name = app.context().product_name;
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      name.empty() ? "app" : name, exec_line(argv));
}

// An entry counts as enabled unless it is hidden or switched off by a desktop's own key; what is
// not a regular file of this user is no entry (and is never waited on).
bool entry_enabled(const fs::path& path) {
  const auto text = platform::read_own_file(path);
  if (!text) return false;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

// The launch arguments `asked` names, in the plug-in's order, each once; none asked is all of
// them. Only the plug-in's own: the entry runs at every log-in, so the caller chooses among the
// program's arguments and never writes one.
std::expected<std::vector<std::string>, std::string> chosen_args(const std::vector<std::string>& launch_args,
                                                                 const std::optional<std::vector<std::string>>& asked) {
  if (!asked) return launch_args;
  for (const auto& arg : *asked)
    if (std::find(launch_args.begin(), launch_args.end(), arg) == launch_args.end())
      return std::unexpected(
          fmt::format("`{}` is not a launch argument of this program ({})", arg, fmt::join(launch_args, ", ")));
  std::vector<std::string> chosen;
  for (const auto& arg : launch_args)
    if (std::find(asked->begin(), asked->end(), arg) != asked->end()) chosen.push_back(arg);
  return chosen;
}

}  // namespace

Plugin autostart_plugin(std::vector<std::string> launch_args) {
  CommandTable table;
  table.add("enable", [launch_args](Invocation& inv) -> Reply {
    auto asked = arg_optional<std::vector<std::string>>(inv, "args");
    if (!asked) return std::unexpected(std::move(asked.error()));
    auto args = chosen_args(launch_args, *asked);
    if (!args) return std::unexpected(json(args.error()));
    if (auto ok = write_desktop_file(entry_path(*inv.app), entry_text(*inv.app, *args)); !ok)
      return std::unexpected(json(ok.error()));
    return json(nullptr);
  });
  table.add("disable", [](Invocation& inv) -> Reply {
    std::error_code ec;
    const auto path = entry_path(*inv.app);
    if (!fs::remove(path, ec) && ec)
      return std::unexpected(json(fmt::format("cannot remove {}: {}", path.string(), ec.message())));
    return json(nullptr);
  });
  table.add("is_enabled", [](Invocation& inv) -> Reply { return json(entry_enabled(entry_path(*inv.app))); });
  return Plugin("autostart").commands(std::move(table));
}

}  // namespace shell::services
