// Placeholder bodies until this subsystem lands.
#include "commands/bodies.hpp"

namespace vantorel::commands {
shell::Reply vjoy_update_settings(VJoySettings, const VJoy&) { return not_implemented("vjoy_update_settings"); }
shell::Reply vjoy_check_driver(const VJoy&) { return not_implemented("vjoy_check_driver"); }
shell::Reply vjoy_connect(const VJoy&) { return not_implemented("vjoy_connect"); }
shell::Reply vjoy_disconnect(const VJoy&) { return not_implemented("vjoy_disconnect"); }
shell::Reply vjoy_get_status(const VJoy&) { return not_implemented("vjoy_get_status"); }
shell::Reply vjoy_binding_pulse(const VJoy&) { return not_implemented("vjoy_binding_pulse"); }
shell::Reply vjoy_release_binding(const VJoy&) { return not_implemented("vjoy_release_binding"); }
}  // namespace vantorel::commands
