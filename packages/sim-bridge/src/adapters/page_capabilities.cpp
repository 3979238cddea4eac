/*
 * Fills one fixed capability record in which only the kind and the name vary by caller; fields not
 * set here keep the defaults of AdapterCapabilities.
 */
#include "adapters/page_capabilities.hpp"

namespace sim_bridge {

AdapterCapabilities page_reader_capabilities(SimulatorKind simulator, std::string adapter_name) {
  AdapterCapabilities c;
  c.simulator = simulator;
  c.adapter_name = std::move(adapter_name);
  c.live_telemetry = true;
  c.telemetry_rate = 60;
  c.extended_telemetry = true;
  c.session_info = true;
  c.standings = true;
  c.sector_times = true;
  c.driver_info = true;
  c.car_info = true;
  c.fuel_calculations = true;
  return c;
}

}  // namespace sim_bridge
