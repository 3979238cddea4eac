// A plug-in: a name, a set-up run while the app is built, and the commands the page calls as
// "plugin:<name>|<command>".
#pragma once

#include "shell/invoke.hpp"

#include <expected>
#include <functional>
#include <string>

namespace shell {

class App;

class Plugin {
 public:
  using Setup = std::function<std::expected<void, std::string>(App&)>;
  // Returns false when the command is not one of the plug-in's.
  using Handler = std::function<bool(Invocation&&)>;

  explicit Plugin(std::string name) : name_(std::move(name)) {}

  Plugin& setup(Setup fn) {
    setup_ = std::move(fn);
    return *this;
  }
  Plugin& commands(CommandTable table);
  Plugin& handler(Handler fn) {
    handler_ = std::move(fn);
    return *this;
  }

  const std::string& name() const { return name_; }
  std::expected<void, std::string> run_setup(App& app) const {
    return setup_ ? setup_(app) : std::expected<void, std::string>{};
  }
  bool dispatch(Invocation&& inv) const { return handler_ ? handler_(std::move(inv)) : false; }

 private:
  std::string name_;
  Setup setup_;
  Handler handler_;
};

}  // namespace shell
