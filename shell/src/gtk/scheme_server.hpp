// The app's URI scheme, from which its page and every file of it are served (scheme_answer.hpp
// says what each request gets).
#pragma once

#include "shell/assets.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace shell::gtk {

// Registers `scheme` in `context` as a secure origin that may use CORS, served from `assets`.
void serve_scheme(WebKitWebContext* context, const std::string& scheme, std::shared_ptr<const Assets> assets);

}  // namespace shell::gtk
