// The device commands: each locks the HidManager for its whole body and replies after unlocking.
#include "commands/bodies.hpp"
#include "hid/polling_tasks.hpp"

#include "shell/log.hpp"

namespace vantorel::commands {
namespace {

constexpr shell::log::Target kCommandsLog{"vantorel_lib::commands"};

// An empty vector gives [] and not null, because the result starts as an array.
template <class T>
shell::json json_list(const std::vector<T>& items) {
  shell::json out = shell::json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace

shell::Reply scan_devices(const Hid& hid) {
  // The lock is a temporary that ends with this statement, so the JSON is built from the returned
  // vector after the manager is free again.
  auto devices = hid->lock()->list_devices();
  return json_list(devices);
}

shell::Reply connect_device(const std::string& path, const Hid& hid) {
  auto opened = hid->lock()->open(path);
  if (!opened) return std::unexpected(shell::json(opened.error()));
  return to_json(*opened);
}

shell::Reply disconnect_device(const Hid& hid) {
  hid->lock()->hid_disconnect();
  return shell::json(nullptr);
}

// Closes the device and resets the calibration as well, exactly as a disconnect does.
shell::Reply stop_polling(const Hid& hid) { return disconnect_device(hid); }

shell::Reply reset_calibration(const Hid& hid) {
  hid->lock()->hid_reset_calibration();
  return shell::json(nullptr);
}

shell::Reply start_polling_vjoy(const shell::Invocation& inv, shell::Channel on_data, const Hid& hid, const VJoy& vjoy,
                                PollingTasks& tasks) {
  kCommandsLog.info("Starting HID polling loop with vJoy");
  shell::App* app = inv.app;
  // Both callbacks move into the host, so they hold copies of the window and the app pointer and
  // do not depend on inv staying alive. The app is not owned and must outlive them. With a null
  // app the window counts as gone and events are dropped.
  PollingHost host{
      .window_exists = [app, window = inv.window] { return app && app->window_exists(window); },
      .emit =
          [app](std::string_view event, const shell::json& payload) {
            if (app) app->emit(event, payload);
          },
  };
  tasks.start(std::move(host), hid, vjoy, std::move(on_data));
  return shell::json(nullptr);
}

shell::Reply start_button_detect(const Hid& hid) {
  hid->lock()->start_button_detect();
  return shell::json(nullptr);
}

shell::Reply stop_button_detect(const Hid& hid) {
  auto found = hid->lock()->stop_button_detect();
  return json_list(found);
}

}  // namespace vantorel::commands
