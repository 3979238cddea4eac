// The seven vJoy app commands: each locks the controller, runs one operation and replies.
#include "commands/bodies.hpp"

namespace vantorel::commands {

namespace {

// Runs `operation` on the locked controller; its log lines are written once the lock is
// released, so that no pass waits behind a write to standard output.
template <class F>
auto locked(const VJoy& vjoy, F&& operation) {
  HeldLines lines;
  struct Written {
    HeldLines& lines;
    ~Written() { lines.write(); }
  } written{lines};  // after the guard below is gone, also when the operation returns nothing
  auto controller = vjoy->lock();
  controller->hold_log_lines(&lines);
  struct Unheld {
    VJoyController& controller;
    ~Unheld() { controller.hold_log_lines(nullptr); }
  } unheld{*controller};
  return operation(*controller);
}

}  // namespace

shell::Reply vjoy_update_settings(VJoySettings settings, const VJoy& vjoy) {
  locked(vjoy, [&](VJoyController& c) { c.update_settings(std::move(settings)); });
  return shell::json(nullptr);
}

shell::Reply vjoy_check_driver(const VJoy& vjoy) {
  return shell::json(locked(vjoy, [](VJoyController& c) { return c.check_driver(); }));
}

shell::Reply vjoy_connect(const VJoy& vjoy) {
  auto connected = locked(vjoy, [](VJoyController& c) { return c.connect(); });
  if (!connected) return std::unexpected(shell::json(connected.error()));
  return shell::json(nullptr);
}

shell::Reply vjoy_disconnect(const VJoy& vjoy) {
  locked(vjoy, [](VJoyController& c) { c.relinquish_device(); });
  return shell::json(nullptr);
}

shell::Reply vjoy_get_status(const VJoy& vjoy) {
  // Copied under the lock, written as JSON after it is released.
  VJoyStatus status = vjoy->lock()->clone_vjoy_status();
  return to_json(status);
}

shell::Reply vjoy_binding_pulse(const VJoy& vjoy) {
  locked(vjoy, [](VJoyController& c) { c.binding_pulse(); });
  return shell::json(nullptr);
}

shell::Reply vjoy_release_binding(const VJoy& vjoy) {
  locked(vjoy, [](VJoyController& c) { c.release_binding(); });
  return shell::json(nullptr);
}

}  // namespace vantorel::commands
