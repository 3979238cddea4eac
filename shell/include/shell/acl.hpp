// Access control for "plugin:<name>|<command>" calls, checked before any plug-in code runs.
//
// Permission manifests (one per plug-in) and a window's capability are data; resolving them
// gives the allowed-command map, keyed "plugin:<plugin>|<command>", with the URL scopes that
// the HTTP and opener services apply to the calls they admit.
#pragma once

#include "shell/json.hpp"

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class Acl {
 public:
  virtual ~Acl() = default;
  // nullopt when the window may call it, else the refusal text.
  virtual std::optional<std::string> refuse(std::string_view window, std::string_view plugin,
                                            std::string_view command) const = 0;
  // Whether `url` lies within the scope that applies to this command (true when none applies).
  virtual bool url_allowed(std::string_view /*plugin*/, std::string_view /*command*/, std::string_view /*url*/) const {
    return true;
  }
};

namespace acl {

// "*" and "**" match any run of characters; everything else matches itself.
bool url_matches(std::string_view pattern, std::string_view url);

struct Scope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  bool allows(std::string_view url) const;
};

struct Grant {
  std::set<std::string> windows;
  std::optional<Scope> scope;  // a scope given with the granting permission
};

struct Resolved {
  std::map<std::string, Grant> allowed;        // sorted by key
  std::map<std::string, Scope> plugin_scopes;  // scopes global to a plug-in (from its manifest)
};

// Expands the capability's permissions (sets recursively) against the manifests.
std::expected<Resolved, std::string> resolve(const json& manifests, const json& capability);

class ResolvedAcl final : public Acl {
 public:
  explicit ResolvedAcl(Resolved resolved) : resolved_(std::move(resolved)) {}
  std::optional<std::string> refuse(std::string_view window, std::string_view plugin,
                                    std::string_view command) const override;
  bool url_allowed(std::string_view plugin, std::string_view command, std::string_view url) const override;
  const Resolved& resolved() const { return resolved_; }

 private:
  Resolved resolved_;
};

}  // namespace acl
}  // namespace shell
