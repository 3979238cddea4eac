// How a vJoy device's axes and buttons appear as evdev codes on the uinput joystick.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::vjoy {

// evdev has room for 56 joystick buttons: BTN_TRIGGER..BTN_DEAD (16), then BTN_TRIGGER_HAPPY1..40.
inline constexpr std::uint32_t kUinputButtons = 56;

// ABS_* code of a vJoy axis usage (0x30 X .. 0x37 Dial), none outside that range.
std::optional<std::uint16_t> uinput_axis_code(std::uint32_t usage);
// BTN_* code of vJoy button n (from 1), none beyond what evdev offers.
std::optional<std::uint16_t> uinput_button_code(std::uint32_t button);

}  // namespace platform::vjoy
