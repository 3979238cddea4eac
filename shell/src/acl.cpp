/*
 * Turns permission manifests and one capability, both JSON, into a table of granted commands, then
 * answers from that table whether a window may run a command and whether a URL is within scope.
 * `resolve` expands the capability's permissions recursively and stops at the first error, so a
 * partial table is not returned. `ResolvedAcl` only reads the result, building the same
 * "plugin:name|command" keys that `resolve` wrote; the two spellings must stay identical or
 * lookups miss. URL checks end in `Scope::allows`, which relies on the glob matcher.
 */
#include "shell/acl.hpp"

#include <functional>

namespace shell::acl {

// The whole URL must match, and `*` also runs across slashes. With "a*bc" and "abxbc", the star
// first takes nothing, "b" matches, then "c" fails on "x"; the star grows until the final "bc"
// fits.
bool url_matches(std::string_view pattern, std::string_view url) {
  // Iterative glob with backtracking to the last star: linear in practice, no recursion.
  std::size_t p = 0, u = 0, star = std::string_view::npos, mark = 0;
  while (u < url.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      star = p;
      mark = u;
    } else if (p < pattern.size() && pattern[p] == url[u]) {
      ++p;
      ++u;
    } else if (star != std::string_view::npos) {
      // Retry just after the star with one more character given to it. `mark` only moves forward,
      // so the loop ends.
      p = star;
      u = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A matching deny entry wins over any allow entry, and a URL that matches neither list is refused.
// A scope with no allow entries therefore admits nothing.
bool Scope::allows(std::string_view url) const {
  for (const auto& d : deny)
    if (url_matches(d, url)) return false;
  for (const auto& a : allow)
    if (url_matches(a, url)) return true;
  return false;
}

namespace {

// No scope and an empty scope differ: both lists null gives `nullopt`, while a list that is
// present but empty gives a scope that refuses every URL. Entries without a string "url" are
// skipped.
std::optional<Scope> read_scope(const json& allow, const json& deny) {
  if (allow.is_null() && deny.is_null()) return std::nullopt;
  Scope scope;
  for (const auto* list : {&allow, &deny}) {
    if (!list->is_array()) continue;
    for (const auto& entry : *list)
      if (entry.is_object() && entry.contains("url") && entry["url"].is_string())
        (list == &allow ? scope.allow : scope.deny).push_back(entry["url"].get<std::string>());
  }
  return scope;
}

// "core:window:allow-set-title" -> manifest "core:window", identifier "allow-set-title".
std::pair<std::string, std::string> split_permission(const std::string& name) {
  // The last colon splits, since manifest names may hold colons themselves. Without a colon the
  // identifier is empty.
  auto colon = name.rfind(':');
  if (colon == std::string::npos) return {name, ""};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

// The plug-in name of a command key: "core:window" serves "plugin:window|...".
std::string command_plugin(const std::string& manifest) {
  return manifest.starts_with("core:") ? manifest.substr(5) : manifest;
}

}  // namespace

std::expected<Resolved, std::string> resolve(const json& manifests, const json& capability) {
  if (!manifests.is_object()) return std::unexpected(std::string("manifests must be an object"));
  if (!capability.is_object() || !capability.contains("permissions"))
    return std::unexpected(std::string("capability without permissions"));
  std::set<std::string> windows;
  for (const auto& w : capability.value("windows", json::array()))
    if (w.is_string()) windows.insert(w.get<std::string>());

  Resolved out;
  // Names on the current expansion path only, so two sets may share a member while a cycle is
  // still caught.
  std::set<std::string> visiting;
  std::function<std::optional<std::string>(const std::string&, const std::optional<Scope>&)> grant;
  grant = [&](const std::string& name, const std::optional<Scope>& scope) -> std::optional<std::string> {
    auto [manifest_name, id] = split_permission(name);
    auto m = manifests.find(manifest_name);
    if (m == manifests.end()) return "unknown permission manifest `" + manifest_name + "` in `" + name + "`";
    if (!visiting.insert(name).second) return "permission set `" + name + "` includes itself";
    std::optional<std::string> error;
    if (id == "default") {
      for (const auto& member : m->value("default", json::array())) {
        if (!member.is_string()) continue;
        auto text = member.get<std::string>();
        // Members of a set are named within their own manifest unless they carry one.
        auto full = text.find(':') == std::string::npos ? manifest_name + ":" + text : text;
        // The caller's scope passes down to each member of the set.
        if ((error = grant(full, scope))) break;
      }
    } else {
      const auto& permissions = m->value("permissions", json::object());
      auto p = permissions.find(id);
      if (p == permissions.end()) {
        error = "unknown permission `" + name + "`";
      } else {
        for (const auto& command : p->value("allow", json::array())) {
          if (!command.is_string()) continue;
          // Manifest "core:window" with command "show" gives the key "plugin:window|show".
          // Repeated grants share one entry.
          auto& entry = out.allowed["plugin:" + command_plugin(manifest_name) + "|" + command.get<std::string>()];
          entry.windows.insert(windows.begin(), windows.end());
          if (scope) entry.scope = scope;
        }
        if (auto s = p->find("scope"); s != p->end()) {
          auto own = read_scope(s->value("allow", json()), s->value("deny", json()));
          if (own) {
            // A scope written in the manifest's permission applies to the whole plug-in, and those
            // of several permissions add up.
            auto& global = out.plugin_scopes[command_plugin(manifest_name)];
            global.allow.insert(global.allow.end(), own->allow.begin(), own->allow.end());
            global.deny.insert(global.deny.end(), own->deny.begin(), own->deny.end());
          }
        }
      }
    }
    visiting.erase(name);
    return error;
  };

  for (const auto& p : capability["permissions"]) {
    std::optional<std::string> error;
    if (p.is_string()) {
      error = grant(p.get<std::string>(), std::nullopt);
    } else if (p.is_object() && p.contains("identifier") && p["identifier"].is_string()) {
      error = grant(p["identifier"].get<std::string>(), read_scope(p.value("allow", json()), p.value("deny", json())));
    } else {
      error = "a capability permission must be a name or an object with an identifier";
    }
    if (error) return std::unexpected(*error);
  }
  return out;
}

// `nullopt` means the command may run; otherwise the text says why not.
std::optional<std::string> ResolvedAcl::refuse(std::string_view window, std::string_view plugin,
                                               std::string_view command) const {
  const std::string key = "plugin:" + std::string(plugin) + "|" + std::string(command);
  auto it = resolved_.allowed.find(key);
  if (it != resolved_.allowed.end() && it->second.windows.contains(std::string(window))) return std::nullopt;
  return std::string(plugin) + "." + std::string(command) + " not allowed on window \"" + std::string(window) +
         "\": no permission of its capability grants it";
}

// The command's own scope replaces the plug-in's rather than adding to it. With neither, any URL
// passes; the window is not checked here, that is `refuse`'s part.
bool ResolvedAcl::url_allowed(std::string_view plugin, std::string_view command, std::string_view url) const {
  const std::string key = "plugin:" + std::string(plugin) + "|" + std::string(command);
  auto it = resolved_.allowed.find(key);
  if (it != resolved_.allowed.end() && it->second.scope) return it->second.scope->allows(url);
  auto global = resolved_.plugin_scopes.find(std::string(plugin));
  if (global != resolved_.plugin_scopes.end()) return global->second.allows(url);
  return true;
}

}  // namespace shell::acl
