// A loopback host serving one command, "plugin:demo|echo", in a process of its own: for tests
// that change what the process may hold (its descriptor limit). The port comes from
// SHELL_LOOPBACK_PORT (the default names' prefix) and the URL is announced on standard error,
// as the program does.
#include "shell/app.hpp"
#include "shell/loopback.hpp"

#include <cstdio>

int main() {
  shell::CommandTable demo;
  demo.add("echo", [](shell::Invocation& inv) -> shell::Reply {
    if (std::holds_alternative<shell::Bytes>(inv.payload)) return std::unexpected(shell::json("bytes payload"));
    return std::get<shell::json>(inv.payload);
  });
  shell::Builder builder;
  builder.plugin(shell::Plugin("demo").commands(std::move(demo)));
  builder.backend(shell::loopback::backend(shell::loopback::options_from_environment(shell::AppNames{}.env_prefix)));
  auto app = builder.build({});
  if (!app) {
    std::fprintf(stderr, "loopback_probe: %s\n", app.error().c_str());
    return 1;
  }
  return (*app)->run();
}
