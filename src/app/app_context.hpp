// The application's built-in configuration: identity, window "main", security and plug-in
// settings, package information, the command access data and the embedded front end.
#pragma once

#include "shell/app.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// The configuration with the built-in web service origin.
shell::Context build_app_context(const shell::EmbeddedAssets& assets);
// The configuration with another web service origin: the page's client and the HTTP scope both
// follow it. `web_service_origin` must be an origin as parse_origin gives it.
shell::Context build_app_context(const shell::EmbeddedAssets& assets, std::string_view web_service_origin);

// "http" or "https", "://", a host name, an IPv4 or a bracketed IPv6 address, and an optional
// port, with one trailing "/" allowed; scheme and host come back lower-cased, without the "/".
// None for anything else (a path, a query, a user name, another scheme).
std::optional<std::string> parse_origin(std::string_view text);

// The access data and settings compiled in from config/ (generated at configure time). The
// capability names the web service's origin by the placeholder "${WEB_SERVICE_ORIGIN}".
std::string_view access_manifests_json();
std::string_view access_capability_json();
std::string_view web_service_origin();
// The program's version text, ui/package.json's "version".
std::string_view app_version();

// The pattern the shell plug-in's "open" checks a URL against.
inline constexpr std::string_view kShellOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

}  // namespace vantorel
