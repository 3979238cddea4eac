// The application's built-in configuration: identity, window "main", security and plug-in
// settings, package information, the command access data and the embedded front end.
#pragma once

#include <shell/app.hpp>

#include <string_view>

namespace vantorel {

shell::Context build_app_context(const shell::EmbeddedAssets& assets);

// The access data and settings compiled in from config/ (generated at configure time).
std::string_view access_manifests_json();
std::string_view access_capability_json();
std::string_view web_service_origin();

// The pattern the shell plug-in's "open" checks a URL against.
inline constexpr std::string_view kShellOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

}  // namespace vantorel
