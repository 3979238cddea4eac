// The log target of the HID devices' reading and analysis.
#pragma once

#include "shell/log.hpp"

namespace vantorel {

inline constexpr shell::log::Target kHidLog{"vantorel_lib::hid"};

}  // namespace vantorel
