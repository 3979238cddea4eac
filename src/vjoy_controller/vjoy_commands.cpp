// The seven vJoy app commands: each locks the controller, runs one operation and replies.
#include "commands/bodies.hpp"

namespace vantorel::commands {

shell::Reply vjoy_update_settings(VJoySettings settings, const VJoy& vjoy) {
  vjoy->lock()->update_settings(std::move(settings));
  return shell::json(nullptr);
}

shell::Reply vjoy_check_driver(const VJoy& vjoy) { return shell::json(vjoy->lock()->check_driver()); }

shell::Reply vjoy_connect(const VJoy& vjoy) {
  auto connected = vjoy->lock()->connect();
  if (!connected) return std::unexpected(shell::json(connected.error()));
  return shell::json(nullptr);
}

shell::Reply vjoy_disconnect(const VJoy& vjoy) {
  vjoy->lock()->relinquish_device();
  return shell::json(nullptr);
}

shell::Reply vjoy_get_status(const VJoy& vjoy) {
  // Copied under the lock, written as JSON after it is released.
  VJoyStatus status = vjoy->lock()->clone_vjoy_status();
  return to_json(status);
}

shell::Reply vjoy_binding_pulse(const VJoy& vjoy) {
  vjoy->lock()->binding_pulse();
  return shell::json(nullptr);
}

shell::Reply vjoy_release_binding(const VJoy& vjoy) {
  vjoy->lock()->release_binding();
  return shell::json(nullptr);
}

}  // namespace vantorel::commands
