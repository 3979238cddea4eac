// The drivers' download pages in the user's browser, and the vJoy configurator.
#pragma once

#include <expected>
#include <string>

namespace vantorel::driver_setup {

// "vjoy", "hidhide" or "vigem", matched exactly.
std::expected<void, std::string> open_download_page(const std::string& driver);
std::expected<void, std::string> open_vjoy_config();

}  // namespace vantorel::driver_setup
