// An access list that refuses one plug-in command with the given text and allows every other.
#pragma once

#include "shell/acl.hpp"

#include <string>
#include <utility>

namespace shell::testing {

class RefuseOneAcl : public shell::Acl {
 public:
  RefuseOneAcl(std::string plugin, std::string command, std::string text)
      : plugin_(std::move(plugin)), command_(std::move(command)), text_(std::move(text)) {}

  std::optional<std::string> refuse(std::string_view, std::string_view plugin,
                                    std::string_view command) const override {
    if (plugin == plugin_ && command == command_) return text_;
    return std::nullopt;
  }

 private:
  std::string plugin_, command_, text_;
};

}  // namespace shell::testing
