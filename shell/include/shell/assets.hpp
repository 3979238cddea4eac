// The embedded front end, served from the app's own origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Asset {
  std::string mime_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // security headers (CSP, ...)
};

class Assets {
 public:
  virtual ~Assets() = default;
  // The decoded asset for a request path ("/", "/index.html", "/assets/x.js"), after fallbacks.
  virtual std::optional<Asset> get(std::string_view path) const = 0;
};

}  // namespace shell
