#include "app/startup.hpp"

#include "account/account.hpp"
#include "app/app_context.hpp"
#include "app/desktop.hpp"
#include "app/private_data.hpp"
#include "commands/app_commands.hpp"
#include "hid/hid_manager.hpp"
#include "hid/polling_tasks.hpp"
#include "vjoy_controller/vjoy_controller.hpp"

#include "session_store/plugin.hpp"
#include "shell/log.hpp"
#include "shell/services/services.hpp"
#include "sim_bridge/plugin.hpp"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vantorel {

namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void install_logging() {
  auto filter = shell::log::startup_filter(env_text("VANTOREL_LOG"), "vantorel",
                                           [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  shell::log::install(std::move(filter), env_text("NO_COLOR").empty());
}

// The configuration is built on a thread of its own with a large stack (its tables are deep
// static initialisers) and joined at once.
shell::Context build_context_on_thread(const shell::EmbeddedAssets& assets, const std::string& origin) {
  struct Job {
    const shell::EmbeddedAssets* assets;
    const std::string* origin;
    shell::Context context;
  } job{&assets, &origin, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* job = static_cast<Job*>(arg);
    job->context = build_app_context(*job->assets, *job->origin);
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &job) != 0)
    shell::fatal("Vantorel could not start: unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

// glibc gives each thread that allocates while another does an arena of its own, each reserving
// 64 MiB of address space, up to eight per core: a third of the program's address space at rest,
// more under load, and the first thing to fail under an address-space limit, in a thread where
// GLib's own handling of the failure ends the process by a signal. Two arenas serve a tray
// program's few threads; a MALLOC_ARENA_MAX of the user's is kept.
void bound_allocator_arenas() {
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) ::mallopt(M_ARENA_MAX, 2);
}

}  // namespace

std::expected<std::string, std::string> web_service_origin_for_run(const char* variable) {
  if (!variable || !*variable) return std::string(web_service_origin());
  if (auto origin = parse_origin(variable)) return *origin;
  return std::unexpected(
      std::string(kWebServiceOriginVariable) +
      " must be an origin such as https://example.org (scheme, host and port only), not: " + variable);
}

bool started_minimized(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), std::string(kMinimizedArg)) != args.end();
}

int run(int argc, char** argv, const shell::EmbeddedAssets& assets, shell::BackendFactory window) {
  bound_allocator_arenas();
  // A limit of the machine (an address-space limit, too many threads) met at start or later is
  // said in a line and an exit status, not an abort.
  shell::end_uncaught_exceptions_plainly("Vantorel");
  shell::services::end_glib_errors_plainly("Vantorel");
  install_logging();
  kDesktopLog.info("Starting Vantorel...");

  std::vector<std::string> args(argv, argv + argc);
  const bool minimized = started_minimized(args);
  if (minimized) kDesktopLog.info("Started with --minimized flag");

  auto hid = HidManager::create();
  if (!hid) shell::fatal("Failed to initialize HID manager: \"" + hid.error() + "\"");
  auto hid_state = std::make_shared<shell::Mutex<HidManager>>(std::move(*hid));
  auto vjoy_state = std::make_shared<shell::Mutex<VJoyController>>();

  auto store = session_store::session_store_plugin("vantorel");

  shell::Builder builder;
  builder.args(args)
      .plugin(shell::services::single_instance_plugin(on_second_instance))
      .plugin(shell::services::shell_plugin(std::string(kShellOpenPattern)))
      .plugin(shell::services::autostart_plugin({std::string(kMinimizedArg)}))
      .plugin(shell::services::http_plugin())
      .plugin(shell::services::deep_link_plugin())
      .plugin(shell::services::opener_plugin())
      .plugin(sim_bridge::sim_bridge_plugin())
      .plugin(std::move(store));
  builder.manage(std::move(hid_state))
      .manage(vjoy_state)
      .manage(std::make_shared<CloseToTray>())
      .manage(std::make_shared<PollingTasks>());
  builder.setup([minimized](shell::App& app) { return setup_app(app, minimized); });
  builder.on_window_event(hide_on_close_request);
  builder.invoke_handler(commands::app_invoke_handler);
  builder.window(std::move(window));

  // Read once at start: the page's client and the HTTP scope must name the same service.
  auto origin = web_service_origin_for_run(std::getenv(std::string(kWebServiceOriginVariable).c_str()));
  if (!origin) shell::fatal(origin.error());
  if (*origin != web_service_origin()) kDesktopLog.info("Web service: {}", *origin);

  auto context = build_context_on_thread(assets, *origin);
  const auto data_folder = context.names.data_folder;
  auto vault = account::desktop_token_vault(context.identifier);
  builder.manage(vault);
  auto app = builder.build(std::move(context));
  if (!app) shell::fatal("Vantorel could not start: " + app.error());
  // This start is the user's one instance now, and the window has not yet written a thing.
  keep_data_private(data_folder, *vault);
  const int code = (*app)->run();
  // Ended by the tray's Quit or a termination signal: nothing this program pressed, deflected or
  // held down may stay so in a game once it is gone.
  vjoy_state->lock()->relinquish_device();
  shell::log::flush();
  // No other clean-up: threads and handles end with the process.
  std::_Exit(code);
}

}  // namespace vantorel
