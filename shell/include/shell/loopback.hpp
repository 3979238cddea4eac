// The loopback host: the app served to a browser on 127.0.0.1, for tests and headless runs.
//
// POST /ipc/<command> with "Authorization: Bearer <token>" calls a command as window "main";
// GET /ws?token=<token> carries channel messages and events; GET / serves the embedded page.
// Only 127.0.0.1 is bound; Host and Origin must name this host.
#pragma once

#include "shell/app.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace shell::loopback {

inline constexpr std::uint16_t kDefaultPort = 17346;
inline constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;

// The exit code of a start whose port cannot be listened on (another program, perhaps another
// user's, holds it).
inline constexpr int kCannotListenExitCode = 1;

struct Options {
  std::uint16_t port = kDefaultPort;  // 0: a free port
  std::string port_variable;          // the variable that chooses the port, named when it is taken
  std::string token;                  // empty: a random one
  // Called on the loop's thread once listening, with the page URL (token included).
  std::function<void(std::uint16_t port, const std::string& url)> on_listening;
};

// Options from the environment (<env_prefix>LOOPBACK_PORT), announcing the URL on standard error.
Options options_from_environment(std::string_view env_prefix);

BackendFactory backend(Options options);

}  // namespace shell::loopback
