// Opening URLs with the desktop's default handler: the opener's "open_url" within its scope,
// and the shell plug-in's "open" checked against its pattern. Both start xdg-open by argv. The
// opener's "reveal_item_in_dir" shows a file in the desktop's file manager.
#include "shell/services/services.hpp"
#include "shell/try.hpp"

#include "platform/process.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <re2/re2.h>

#include <filesystem>
#include <system_error>

namespace shell::services {

namespace {

// A link comes from the page, and through it from the web service (the update notice's download
// address): one longer than any address a browser is sent is refused before it is matched or
// handed to xdg-open.
constexpr std::size_t kMaxLinkLength = 8192;

std::optional<std::string> too_long(std::string_view url) {
  if (url.size() <= kMaxLinkLength) return std::nullopt;
  return fmt::format("Not allowed to open a link of {} characters: at most {} are opened", url.size(), kMaxLinkLength);
}

std::expected<void, std::string> xdg_open(const std::string& url) {
  // "--" is not understood by xdg-open; the callers' checks already rule out a leading "-".
  auto started = platform::process::spawn({.program = "xdg-open", .args = {url}});
  if (!started) return std::unexpected("Failed to open " + url + ": " + started.error().message);
  return {};
}

// The file manager's own "show this item" (org.freedesktop.FileManager1, which file managers
// offer and the bus starts on demand); false when no bus or no file manager answers.
bool show_in_file_manager(const std::filesystem::path& item) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(item.c_str(), nullptr, &error);
  if (!uri) {
    g_error_free(error);
    return false;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_error_free(error);
    g_free(uri);
    return false;
  }
  const gchar* uris[] = {uri, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  g_free(uri);
  g_object_unref(bus);
  if (!reply) {
    g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// Shows an existing item of the file system in its folder: the file manager selects it, or else
// the folder that holds it is opened. Only a folder is ever handed to xdg-open, never the item
// itself, which could be a program or a desktop entry.
std::expected<void, std::string> reveal_item(const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path path(text);
  if (text.empty() || !path.is_absolute())
    return std::unexpected("Not allowed to reveal " + text + ": not an absolute path");
  std::error_code ec;
  const fs::path item = fs::canonical(path, ec);
  if (ec) return std::unexpected("Failed to reveal " + text + ": " + ec.message());
  if (show_in_file_manager(item)) return {};
  const fs::path folder = item.has_parent_path() ? item.parent_path() : item;
  auto started = platform::process::spawn({.program = "xdg-open", .args = {folder.string()}});
  if (!started) return std::unexpected("Failed to reveal " + text + ": " + started.error().message);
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
    auto url = VANTOREL_TRY(arg<std::string>(inv, "url"));
    auto with = VANTOREL_TRY(arg_optional<std::string>(inv, "with"));
    if (auto refused = too_long(url)) return std::unexpected(json(*refused));
    const auto& acl = inv.app->context().acl;
    if (acl && !acl->url_allowed("opener", "open_url", url))
      return std::unexpected(json("Not allowed to open url " + url));
    if (with.has_value()) return std::unexpected(json("opening with a chosen program is not supported"));
    if (auto ok = xdg_open(url); !ok) return std::unexpected(json(ok.error()));
    return json(nullptr);
  });
  table.add("reveal_item_in_dir", [](Invocation& inv) -> Reply {
    auto path = VANTOREL_TRY(arg<std::string>(inv, "path"));
    if (auto ok = reveal_item(path); !ok) return std::unexpected(json(ok.error()));
    return json(nullptr);
  });
  return Plugin("opener").commands(std::move(table));
}

Plugin shell_plugin(std::string open_pattern) {
  // RE2 matches in time linear in the text and without recursion: std::regex recursed once per
  // character, and a link of some ten thousand characters overflowed the thread's stack.
  auto pattern = std::make_shared<const re2::RE2>(open_pattern);
  if (!pattern->ok()) fatal("the shell's open pattern does not compile: " + pattern->error());
  CommandTable table;
  table.add("open", [pattern, open_pattern](Invocation& inv) -> Reply {
    auto path = VANTOREL_TRY(arg<std::string>(inv, "path"));
    auto with = VANTOREL_TRY(arg_optional<std::string>(inv, "with"));
    if (!shell_open_enabled(inv.app->context())) return std::unexpected(json("the shell's open is not enabled"));
    if (auto refused = too_long(path)) return std::unexpected(json(*refused));
    // Matched from the start of the link, as the pattern is written.
    if (!pattern->Match(path, 0, path.size(), re2::RE2::ANCHOR_START, nullptr, 0))
      return std::unexpected(json("Not allowed to open " + path + ": it does not match " + open_pattern));
    if (with.has_value()) return std::unexpected(json("opening with a chosen program is not supported"));
    if (auto ok = xdg_open(path); !ok) return std::unexpected(json(ok.error()));
    return json(nullptr);
  });
  return Plugin("shell").commands(std::move(table));
}

}  // namespace shell::services
