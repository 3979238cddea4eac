// The window backend's log target.
#pragma once

#include "shell/log.hpp"

namespace shell::gtk {

inline constexpr log::Target kLog{"shell::gtk"};

}  // namespace shell::gtk
