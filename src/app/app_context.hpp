// The application's built-in configuration.
#pragma once

#include <shell/app.hpp>

namespace vantorel {

shell::Context build_app_context();

}  // namespace vantorel
