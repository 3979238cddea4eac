// Whether vJoy, HidHide and ViGEmBus are present, and in which version.
//
// On Linux the registry keys are those of the platform root (fixtures, or what a Wine prefix's
// installers left there), the Windows folders map onto the drive root, and two Linux facts stand
// in for an installed driver: vJoy is present when our vJoy library is where the loader finds it
// and a backend can serve it (a writable /dev/uinput, or the memory backend chosen); HidHide is
// present when its control device is. ViGEmBus has no Linux counterpart and is found only
// through its keys (the driver-store listing, "pnputil", is empty here).
#pragma once

#include "shell/log.hpp"
#include "shell/record.hpp"

#include <optional>
#include <string>

namespace vantorel::driver_setup {

// The log target of the drivers' detection, download and installation.
inline constexpr shell::log::Target kLog{"vantorel_lib::driver_setup"};

struct DriverStatus {
  bool vigem_installed = false;
  bool hidhide_installed = false;
  bool vjoy_installed = false;
  bool vjoy_device_configured = false;
  std::optional<std::string> vigem_version;
  std::optional<std::string> hidhide_version;
  std::optional<std::string> vjoy_version;
};

shell::json to_json(const DriverStatus& status);

bool detect_vjoy();
bool detect_hidhide();
DriverStatus driver_status();

}  // namespace vantorel::driver_setup

template <>
struct shell::JsonRecord<vantorel::driver_setup::DriverStatus> {
  using R = vantorel::driver_setup::DriverStatus;
  static constexpr std::string_view name = "DriverStatus";
  static constexpr void fields(auto& f) {
    f.field("vigem_installed", &R::vigem_installed);
    f.field("hidhide_installed", &R::hidhide_installed);
    f.field("vjoy_installed", &R::vjoy_installed);
    f.field("vjoy_device_configured", &R::vjoy_device_configured);
    f.field("vigem_version", &R::vigem_version);
    f.field("hidhide_version", &R::hidhide_version);
    f.field("vjoy_version", &R::vjoy_version);
  }
};
