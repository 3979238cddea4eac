#include "gtk/navigation.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace shell::gtk {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A control character or a blank can hide what an address really is; such an address is junk.
bool has_control_or_space(std::string_view uri) {
  return std::ranges::any_of(uri, [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace

Navigation classify_navigation(std::string_view uri, std::string_view app_origin) {
  if (uri.empty() || has_control_or_space(uri)) return Navigation::refuse;
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return Navigation::refuse;
  const std::string scheme = lower(uri.substr(0, colon));
  const std::string_view rest = uri.substr(colon + 1);

  const auto app_colon = app_origin.find(':');
  if (app_colon != std::string_view::npos && scheme == lower(app_origin.substr(0, app_colon))) {
    // Scheme and host are compared without regard to case, as URL parsers fold them.
    const std::string origin_rest = lower(app_origin.substr(app_colon + 1));
    if (lower(rest.substr(0, origin_rest.size())) != origin_rest) return Navigation::refuse;
    const std::string_view after = rest.substr(origin_rest.size());
    if (after.empty() || after.front() == '/' || after.front() == '?' || after.front() == '#') return Navigation::stay;
    return Navigation::refuse;
  }

  if (scheme == "http" || scheme == "https") {
    // A web address names a host: "https:foo" or "https:///x" are not one.
    if (rest.size() < 3 || rest.substr(0, 2) != "//" || rest[2] == '/') return Navigation::refuse;
    return Navigation::open_externally;
  }
  return Navigation::refuse;
}

Navigation navigation_policy(NavigationRequest request, std::string_view uri, std::string_view app_origin) {
  const Navigation choice = classify_navigation(uri, app_origin);
  if (choice == Navigation::stay && request == NavigationRequest::new_window) return Navigation::refuse;
  return choice;
}

std::string_view logged_scheme(std::string_view uri) { return uri.substr(0, std::min(uri.find(':'), std::size_t{32})); }

}  // namespace shell::gtk
