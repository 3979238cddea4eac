// Game devices as their report descriptors declare them, written from the HID usage tables
// (Generic Desktop page 0x01, Button page 0x09, Physical Interface Device page 0x0F), with the
// reports each one sends.
#pragma once

#include "uhid_device.hpp"

#include <cstdint>

namespace vm::devices {

// Load-cell pedals: throttle, brake and clutch as X, Y and Z, 16 bits each (0..65535), in one
// report without a report id: [x lo, x hi, y lo, y hi, z lo, z hi].
inline DeviceSpec pedals(std::string serial = "pedals-1") {
  return {"VM Load Cell Pedals",
          std::move(serial),
          {},
          0x1d50,
          0x6001,
          {
              0x05, 0x01,                    // Usage Page (Generic Desktop)
              0x09, 0x04,                    // Usage (Joystick)
              0xA1, 0x01,                    // Collection (Application)
              0x09, 0x30,                    //   Usage (X)
              0x09, 0x31,                    //   Usage (Y)
              0x09, 0x32,                    //   Usage (Z)
              0x15, 0x00,                    //   Logical Minimum (0)
              0x27, 0xFF, 0xFF, 0x00, 0x00,  //   Logical Maximum (65535)
              0x75, 0x10,                    //   Report Size (16)
              0x95, 0x03,                    //   Report Count (3)
              0x81, 0x02,                    //   Input (Data, Variable, Absolute)
              0xC0,                          // End Collection
          }};
}

inline Bytes pedals_report(std::uint16_t throttle, std::uint16_t brake, std::uint16_t clutch) {
  auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
  return {lo(throttle), hi(throttle), lo(brake), hi(brake), lo(clutch), hi(clutch)};
}

// A button box: 32 buttons and an eight-way hat, without a report id, sending a report only when
// something changes: [buttons 1-8, 9-16, 17-24, 25-32, hat (0..7, 8 = centred; low nibble)].
inline DeviceSpec button_box(std::string serial = "box-1", std::string phys = {}) {
  return {"VM Button Box",
          std::move(serial),
          std::move(phys),
          0x1d50,
          0x6002,
          {
              0x05, 0x01,        // Usage Page (Generic Desktop)
              0x09, 0x04,        // Usage (Joystick)
              0xA1, 0x01,        // Collection (Application)
              0x05, 0x09,        //   Usage Page (Button)
              0x19, 0x01,        //   Usage Minimum (1)
              0x29, 0x20,        //   Usage Maximum (32)
              0x15, 0x00,        //   Logical Minimum (0)
              0x25, 0x01,        //   Logical Maximum (1)
              0x75, 0x01,        //   Report Size (1)
              0x95, 0x20,        //   Report Count (32)
              0x81, 0x02,        //   Input (Data, Variable, Absolute)
              0x05, 0x01,        //   Usage Page (Generic Desktop)
              0x09, 0x39,        //   Usage (Hat switch)
              0x15, 0x00,        //   Logical Minimum (0)
              0x25, 0x07,        //   Logical Maximum (7)
              0x35, 0x00,        //   Physical Minimum (0)
              0x46, 0x3B, 0x01,  //   Physical Maximum (315)
              0x65, 0x14,        //   Unit (English Rotation: degrees)
              0x75, 0x04,        //   Report Size (4)
              0x95, 0x01,        //   Report Count (1)
              0x81, 0x42,        //   Input (Data, Variable, Absolute, Null State)
              0x65, 0x00,        //   Unit (None)
              0x81, 0x03,        //   Input (Constant): the high nibble
              0xC0,              // End Collection
          }};
}

inline constexpr std::uint8_t kHatCentred = 8;

// Buttons numbered from 1 as the box labels them.
inline Bytes button_box_report(std::uint32_t buttons_down, std::uint8_t hat = kHatCentred) {
  return {static_cast<std::uint8_t>(buttons_down), static_cast<std::uint8_t>(buttons_down >> 8),
          static_cast<std::uint8_t>(buttons_down >> 16), static_cast<std::uint8_t>(buttons_down >> 24),
          static_cast<std::uint8_t>(hat & 0x0F)};
}

// A handbrake with report id 1: one 16-bit lever and its end switch:
// [0x01, lever lo, lever hi, switch (bit 0)].
inline DeviceSpec handbrake(std::string serial = "handbrake-1") {
  return {"VM Handbrake",
          std::move(serial),
          {},
          0x1d50,
          0x6003,
          {
              0x05, 0x01,                    // Usage Page (Generic Desktop)
              0x09, 0x04,                    // Usage (Joystick)
              0xA1, 0x01,                    // Collection (Application)
              0x85, 0x01,                    //   Report ID (1)
              0x09, 0x33,                    //   Usage (Rx)
              0x15, 0x00,                    //   Logical Minimum (0)
              0x27, 0xFF, 0xFF, 0x00, 0x00,  //   Logical Maximum (65535)
              0x75, 0x10,                    //   Report Size (16)
              0x95, 0x01,                    //   Report Count (1)
              0x81, 0x02,                    //   Input (Data, Variable, Absolute)
              0x05, 0x09,                    //   Usage Page (Button)
              0x09, 0x01,                    //   Usage (Button 1)
              0x15, 0x00,                    //   Logical Minimum (0)
              0x25, 0x01,                    //   Logical Maximum (1)
              0x75, 0x01,                    //   Report Size (1)
              0x95, 0x01,                    //   Report Count (1)
              0x81, 0x02,                    //   Input (Data, Variable, Absolute)
              0x75, 0x07,                    //   Report Size (7)
              0x81, 0x03,                    //   Input (Constant): padding
              0xC0,                          // End Collection
          }};
}

inline Bytes handbrake_report(std::uint16_t lever, bool end_switch) {
  return {0x01, static_cast<std::uint8_t>(lever & 0xFF), static_cast<std::uint8_t>(lever >> 8),
          static_cast<std::uint8_t>(end_switch ? 1 : 0)};
}

// A wheel base: report id 1 carries the steering (X, 16 bits) and 16 buttons; report id 2 is the
// force-feedback state of the Physical Interface Device page (device paused, actuators enabled,
// safety switch, actuator override, actuator power; effect playing and effect block index),
// which the base sends on its own a few dozen times a second. Both are five bytes:
// [0x01, x lo, x hi, buttons 1-8, buttons 9-16] and [0x02, state flags, effect, 0, 0].
inline DeviceSpec wheel_base(std::string serial = "wheel-1") {
  return {"VM Wheel Base",
          std::move(serial),
          {},
          0x1d50,
          0x6004,
          {
              0x05, 0x01,                    // Usage Page (Generic Desktop)
              0x09, 0x04,                    // Usage (Joystick)
              0xA1, 0x01,                    // Collection (Application)
              0x85, 0x01,                    //   Report ID (1)
              0x09, 0x30,                    //   Usage (X)
              0x15, 0x00,                    //   Logical Minimum (0)
              0x27, 0xFF, 0xFF, 0x00, 0x00,  //   Logical Maximum (65535)
              0x75, 0x10,                    //   Report Size (16)
              0x95, 0x01,                    //   Report Count (1)
              0x81, 0x02,                    //   Input (Data, Variable, Absolute)
              0x05, 0x09,                    //   Usage Page (Button)
              0x19, 0x01,                    //   Usage Minimum (1)
              0x29, 0x10,                    //   Usage Maximum (16)
              0x15, 0x00,                    //   Logical Minimum (0)
              0x25, 0x01,                    //   Logical Maximum (1)
              0x75, 0x01,                    //   Report Size (1)
              0x95, 0x10,                    //   Report Count (16)
              0x81, 0x02,                    //   Input (Data, Variable, Absolute)
              0x05, 0x0F,                    //   Usage Page (Physical Interface Device)
              0x09, 0x92,                    //   Usage (PID State Report)
              0xA1, 0x02,                    //   Collection (Logical)
              0x85, 0x02,                    //     Report ID (2)
              0x09, 0x9F,                    //     Usage (Device Paused)
              0x09, 0xA0,                    //     Usage (Actuators Enabled)
              0x09, 0xA4,                    //     Usage (Safety Switch)
              0x09, 0xA5,                    //     Usage (Actuator Override Switch)
              0x09, 0xA6,                    //     Usage (Actuator Power)
              0x15, 0x00,                    //     Logical Minimum (0)
              0x25, 0x01,                    //     Logical Maximum (1)
              0x75, 0x01,                    //     Report Size (1)
              0x95, 0x05,                    //     Report Count (5)
              0x81, 0x02,                    //     Input (Data, Variable, Absolute)
              0x95, 0x03,                    //     Report Count (3)
              0x81, 0x03,                    //     Input (Constant): padding
              0x09, 0x94,                    //     Usage (Effect Playing)
              0x95, 0x01,                    //     Report Count (1)
              0x81, 0x02,                    //     Input (Data, Variable, Absolute)
              0x09, 0x22,                    //     Usage (Effect Block Index)
              0x15, 0x01,                    //     Logical Minimum (1)
              0x25, 0x28,                    //     Logical Maximum (40)
              0x75, 0x07,                    //     Report Size (7)
              0x81, 0x02,                    //     Input (Data, Variable, Absolute)
              0x75, 0x08,                    //     Report Size (8)
              0x95, 0x02,                    //     Report Count (2)
              0x81, 0x03,                    //     Input (Constant): padding
              0xC0,                          //   End Collection
              0xC0,                          // End Collection
          }};
}

inline Bytes wheel_report(std::uint16_t steering, std::uint16_t buttons_down) {
  return {0x01, static_cast<std::uint8_t>(steering & 0xFF), static_cast<std::uint8_t>(steering >> 8),
          static_cast<std::uint8_t>(buttons_down), static_cast<std::uint8_t>(buttons_down >> 8)};
}

// Actuators enabled and powered, effect 3 playing.
inline Bytes wheel_ffb_state_report() { return {0x02, 0x12, 0x07, 0x00, 0x00}; }

// A board of 512 buttons with report id 1: the id and 64 bytes, button n in byte 1 + (n - 1) / 8.
inline DeviceSpec board512(std::string serial = "board-1") {
  return {"VM Button Board",
          std::move(serial),
          {},
          0x1d50,
          0x6005,
          {
              0x05, 0x01,        // Usage Page (Generic Desktop)
              0x09, 0x04,        // Usage (Joystick)
              0xA1, 0x01,        // Collection (Application)
              0x85, 0x01,        //   Report ID (1)
              0x05, 0x09,        //   Usage Page (Button)
              0x19, 0x01,        //   Usage Minimum (1)
              0x2A, 0x00, 0x02,  //   Usage Maximum (512)
              0x15, 0x00,        //   Logical Minimum (0)
              0x25, 0x01,        //   Logical Maximum (1)
              0x75, 0x01,        //   Report Size (1)
              0x96, 0x00, 0x02,  //   Report Count (512)
              0x81, 0x02,        //   Input (Data, Variable, Absolute)
              0xC0,              // End Collection
          }};
}

inline Bytes board512_report(std::initializer_list<int> buttons_down) {
  Bytes report(65, 0);
  report[0] = 0x01;
  for (int n : buttons_down) report[1 + (n - 1) / 8] |= static_cast<std::uint8_t>(1u << ((n - 1) % 8));
  return report;
}

// A keyboard as the desktop's: the boot keyboard's report of modifiers, a reserved byte and six
// keys (usage page 0x07): [modifiers, 0, key 1, ..., key 6].
inline DeviceSpec keyboard(std::string serial = "keyboard-1") {
  return {"VM Keyboard",
          std::move(serial),
          {},
          0x1d50,
          0x6006,
          {
              0x05, 0x01,  // Usage Page (Generic Desktop)
              0x09, 0x06,  // Usage (Keyboard)
              0xA1, 0x01,  // Collection (Application)
              0x05, 0x07,  //   Usage Page (Keyboard)
              0x19, 0xE0,  //   Usage Minimum (Left Control)
              0x29, 0xE7,  //   Usage Maximum (Right GUI)
              0x15, 0x00,  //   Logical Minimum (0)
              0x25, 0x01,  //   Logical Maximum (1)
              0x75, 0x01,  //   Report Size (1)
              0x95, 0x08,  //   Report Count (8)
              0x81, 0x02,  //   Input (Data, Variable, Absolute): the modifiers
              0x95, 0x01,  //   Report Count (1)
              0x75, 0x08,  //   Report Size (8)
              0x81, 0x01,  //   Input (Constant): reserved
              0x95, 0x06,  //   Report Count (6)
              0x75, 0x08,  //   Report Size (8)
              0x15, 0x00,  //   Logical Minimum (0)
              0x25, 0x65,  //   Logical Maximum (101)
              0x19, 0x00,  //   Usage Minimum (0)
              0x29, 0x65,  //   Usage Maximum (101)
              0x81, 0x00,  //   Input (Data, Array): the keys down
              0xC0,        // End Collection
          }};
}

inline constexpr std::uint8_t kUsageA = 0x04;

inline Bytes keyboard_report(std::uint8_t key = 0) { return {0, 0, key, 0, 0, 0, 0, 0}; }

}  // namespace vm::devices
