// Build step: the page's TypeScript types of the records the application's own commands and
// channels send (shell/record_typescript.hpp).
//
//   app_record_types <output .ts>
#include "driver_setup/driver_detection.hpp"
#include "hid/button_detection.hpp"
#include "hid/device_info.hpp"
#include "hid/polling_data.hpp"
#include "vjoy_controller/vjoy_controller.hpp"

#include "shell/record_typescript.hpp"

#include <tuple>

int main(int argc, char** argv) {
  using Records = std::tuple<vantorel::DeviceInfo, vantorel::PollMessage, vantorel::DetectedButton,
                             vantorel::VJoyStatus, vantorel::driver_setup::DriverStatus>;
  return shell::typescript_main<Records>(argc, argv, "The application's records");
}
