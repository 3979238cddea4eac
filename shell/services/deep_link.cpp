// Deep links: the schemes of the configuration, registered for the current user as a desktop
// entry that handles x-scheme-handler/<scheme>; the current link for "get_current".
#include "desktop_entry.hpp"
#include "shell/services/services.hpp"
#include "shell/try.hpp"

#include "platform/user_file.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

namespace shell::services {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kDeepLinkLog{"shell::deep_link"};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::vector<std::string> configured_schemes(const Context& context) {
  std::vector<std::string> schemes;
  const auto plugin = context.plugins.find("deep-link");
  if (plugin == context.plugins.end() || !plugin->is_object()) return schemes;
  const auto desktop = plugin->find("desktop");
  if (desktop == plugin->end() || !desktop->is_object()) return schemes;
  const auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& s : *list)
    if (s.is_string() && !s.get<std::string>().empty()) schemes.push_back(lower(s.get<std::string>()));
  return schemes;
}

std::string scheme_of(std::string_view url) { return lower(url.substr(0, url.find(':'))); }

constexpr std::size_t kMaxListBytes = 1024 * 1024;

std::string handler_name(const App& app) {
  const auto& id = app.context().identifier;
  return (id.empty() ? std::string("shell-app") : id) + "-url-handler.desktop";
}

// Sets `key`=`value` in the [Default Applications] group of a mimeapps.list text, keeping
// every other line as it was.
std::string set_default_application(const std::string& text, const std::string& key, const std::string& value) {
  std::istringstream in(text);
  std::ostringstream out;
  std::string line;
  bool in_group = false, seen_group = false, written = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      if (in_group && !written) {
        out << key << '=' << value << '\n';
        written = true;
      }
      in_group = line == "[Default Applications]";
      seen_group = seen_group || in_group;
    } else if (in_group && line.starts_with(key + "=")) {
      if (!written) out << key << '=' << value << '\n';
      written = true;
      continue;
    }
    out << line << '\n';
  }
  if (!written) {
    if (!seen_group) out << "[Default Applications]\n";
    out << key << '=' << value << '\n';
  }
  return out.str();
}

}  // namespace

std::optional<std::string> normalise_url(std::string_view url) {
  std::string text(url);
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<std::string> result;
  if (curl_url_set(handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* out = nullptr;
    if (curl_url_get(handle, CURLUPART_URL, &out, 0) == CURLUE_OK && out) result = std::string(out);
    curl_free(out);
  }
  curl_url_cleanup(handle);
  return result;
}

json DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::optional<std::string> DeepLinks::accept(std::string_view url) {
  if (schemes_.empty()) return std::nullopt;
  auto parsed = normalise_url(url);
  if (!parsed) return std::nullopt;
  if (std::find(schemes_.begin(), schemes_.end(), scheme_of(*parsed)) == schemes_.end()) return std::nullopt;
  std::lock_guard lock(mutex_);
  current_ = json::array({*parsed});
  return parsed;
}

std::optional<std::string> DeepLinks::accept_args(const std::vector<std::string>& args) {
  if (args.size() != 2) return std::nullopt;
  return accept(args[1]);
}

Plugin deep_link_plugin() {
  CommandTable table;
  table.add("get_current", [](Invocation& inv) -> Reply {
    auto links = inv.app->state<DeepLinks>();
    return links ? links->current() : json(nullptr);
  });
  return Plugin("deep-link")
      .setup([](App& app) -> std::expected<void, std::string> {
        auto links = std::make_shared<DeepLinks>(configured_schemes(app.context()));
        // A first start opened by a link: the page asks for it with "get_current".
        links->accept_args(app.args());
        app.manage(std::move(links));
        return {};
      })
      .commands(std::move(table));
}

std::expected<void, std::string> register_deep_link_schemes(App& app) {
  auto links = app.state<DeepLinks>();
  if (!links || links->schemes().empty()) return {};
  const auto exe = self_path();
  if (exe.empty()) return std::unexpected(std::string("the program's own path is unknown"));
  std::string mime_types;
  for (const auto& s : links->schemes()) mime_types += "x-scheme-handler/" + s + ";";
  const auto name = handler_name(app);
  const auto& product = app.context().product_name;
  const std::string entry = fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={}\n",
      product.empty() ? "app" : product, exec_line({exe}, {"%u"}), mime_types);
  VANTOREL_TRY(write_desktop_file(data_home() / "applications" / name, entry));

  // The list is the user's, in a folder other programs of the user's write to: what is not a
  // regular file of this user is neither waited on nor replaced. Dotfile managers keep it as a
  // link into a folder of the user's: the file it leads to is read and rewritten, and the link
  // stays; a link that another user could have laid is refused.
  const auto list_path = platform::follow_own_link(config_home() / "mimeapps.list");
  if (!list_path) return std::unexpected(list_path.error().text);
  std::string list;
  // Read whole and rewritten, so bounded: desktops write a few kilobytes; a list of hundreds of
  // megabytes (garbage, or planted) would cost several times its size at every start.
  if (auto read = platform::read_own_file(*list_path, kMaxListBytes)) {
    list = std::move(*read);
  } else if (read.error().error != ENOENT) {
    return std::unexpected(read.error().text);
  }
  for (const auto& s : links->schemes()) list = set_default_application(list, "x-scheme-handler/" + s, name);
  // The list holds the user's other defaults too: it is synced, unlike the entry made again at
  // every start.
  VANTOREL_TRY(write_desktop_file(*list_path, list, /*durable=*/true));
  kDeepLinkLog.debug("registered {} for {}", name, mime_types);
  return {};
}

}  // namespace shell::services
