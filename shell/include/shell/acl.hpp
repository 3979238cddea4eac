// Access control for "plugin:<name>|<command>" calls, checked before any plug-in code runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

class Acl {
 public:
  virtual ~Acl() = default;
  // nullopt when the window may call it, else the refusal text.
  virtual std::optional<std::string> refuse(std::string_view window, std::string_view plugin,
                                            std::string_view command) const = 0;
};

}  // namespace shell
