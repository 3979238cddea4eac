// The answers to GET and HEAD of the embedded front end: the asset after its path's fallbacks, in
// Brotli when the client takes it, with its validator and security headers, and the page itself
// with the configuration's scripts put in.
#pragma once

#include "loopback/messages.hpp"
#include "shell/app.hpp"

#include <string>
#include <vector>

namespace shell::loopback {

// A stable name for the configuration's scripts, so that the page's validator changes with them.
std::string scripts_tag(const std::vector<std::string>& scripts);

// `page_scripts_tag` is scripts_tag of the context's scripts. The body refers to the table's own
// bytes (the page alone, with its scripts put in, is a text of its own).
SharedResponse asset_response(const Request& req, const Context& context, const std::string& page_scripts_tag);

}  // namespace shell::loopback
