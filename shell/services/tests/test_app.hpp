// A shell app built with the given plug-ins and scopes, whose commands tests call directly.
#pragma once

#include "shell/app.hpp"

#include "temp_folder.hpp"

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

namespace shell::services::testing {

// URL scopes by plug-in; every command is admitted.
class ScopeAcl final : public Acl {
 public:
  explicit ScopeAcl(std::map<std::string, acl::Scope> scopes) : scopes_(std::move(scopes)) {}
  std::optional<std::string> refuse(std::string_view, std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  bool url_allowed(std::string_view plugin, std::string_view, std::string_view url) const override {
    auto it = scopes_.find(std::string(plugin));
    return it == scopes_.end() || it->second.allows(url);
  }

 private:
  std::map<std::string, acl::Scope> scopes_;
};

inline Reply call(App& app, const std::string& command, json args = json::object()) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  Invocation inv;
  inv.command = command;
  inv.payload = std::move(args);
  inv.responder = Responder([promise](Reply r) { promise->set_value(std::move(r)); });
  app.invoke(std::move(inv));
  return future.get();
}

// A fresh folder for one test, with the XDG variables pointing into it.
struct TempHome {
  vantorel::testing::TempFolder folder{"shell-services"};
  const std::filesystem::path root = folder.path();
  TempHome() {
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "cache");
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  }
};

}  // namespace shell::services::testing
