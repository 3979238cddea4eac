// Which of a device's reports carries its game input, from its HID report descriptor.
//
// A device that numbers its reports puts the report id in the first byte of each one, and may
// send several: its input, and beside it force-feedback state, battery levels or replies to
// configuration requests. Only the input report may reach the mappings: another one read as
// input presses and releases buttons and throws axes around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vantorel {

// The id of the device's input report: none when the descriptor numbers no report (every report
// is input and byte 0 is data). Otherwise the first report id, in the descriptor's order, with an
// input field of a game usage (Generic Desktop X to the hat switch and the D-pad, the Simulation
// Controls and Game Controls pages, buttons), else the first report id with any input field.
// A descriptor that cannot be walked to its end counts as numbering no report.
std::optional<std::uint8_t> input_report_id(std::span<const std::uint8_t> descriptor);

// The bytes of the device's longest input report as a read returns it: every input field of the
// report (padding included) and, where the descriptor numbers its reports, the id before them.
// None for a descriptor that cannot be walked to its end.
std::optional<std::size_t> largest_input_report(std::span<const std::uint8_t> descriptor);

}  // namespace vantorel
