// The virtual-joystick controller: the one shared object through which the program drives a
// vJoy device. It holds the current settings, the status the front end reads, the per-axis
// smoothing state and the id of the device this process has acquired.
//
// Every member function expects the caller to hold the controller's mutex (it is managed as
// `shell::Mutex<VJoyController>`); none of them waits on anything but the one-time library load.
#pragma once

#include "mapping/vjoy_settings.hpp"

#include "shell/record.hpp"

#include <bitset>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::input {
class Keyboard;
}

namespace vantorel {

struct VJoyApi;

struct VJoyStatus {
  bool driver_installed = false;
  bool device_available = false;
  bool connected = false;
  std::uint8_t last_input = 0;   // percent, legacy mode only
  std::uint8_t last_output = 0;  // percent
  std::optional<std::string> error;
  std::uint32_t device_id = 0;  // the device the last successful connect acquired
  std::uint32_t num_axes = 0;
  std::uint32_t num_buttons = 0;
  std::unordered_map<std::string, std::uint8_t> axis_outputs;  // mapping id -> percent
};

// The reply of "vjoy_get_status": the ten keys in field order.
shell::json to_json(const VJoyStatus& status);

// What one output step gives the polling task for its live-data message.
struct AxisOutput {
  std::string id;
  std::uint8_t percent = 0;

  bool operator==(const AxisOutput&) const = default;
};

struct ButtonOutput {
  std::uint8_t byte_index = 0;
  std::uint8_t bit_index = 0;
  bool pressed = false;

  bool operator==(const ButtonOutput&) const = default;
};

struct OutputResult {
  std::uint8_t output_value = 0;  // percent
  std::vector<AxisOutput> axis_outputs;
  std::vector<ButtonOutput> button_states;
};

// Where the controller finds the vJoy library table; null when no library could be loaded.
using VJoyLibraryAccess = const VJoyApi* (*)();

class VJoyController {
 public:
  // The start-up controller: default settings, the process-wide vJoy library (loaded on first
  // use) and the process-wide keyboard.
  VJoyController();
  // For tests and benchmarks: a given library table and keyboard sink.
  VJoyController(VJoyLibraryAccess library, std::shared_ptr<platform::input::Keyboard> keyboard);
  // Releases the device and every key still held down.
  ~VJoyController();

  VJoyController(const VJoyController&) = delete;
  VJoyController& operator=(const VJoyController&) = delete;

  // Replaces the settings whole. What the old settings held and the new ones no longer drive is
  // released at once: keys held down by keyboard mappings, vJoy buttons left pressed, and axes
  // (back to the value a fresh connection gives them); a button mapping whose input the last
  // report holds down presses its new output at once.
  void update_settings(VJoySettings settings);
  // Whether the vJoy driver is enabled; records driver and device-1 availability in the status.
  bool check_driver();
  // Acquires, resets and measures the device of the settings' `device_id`; on failure the
  // error text for the front end and nothing changed. A device this controller already holds is
  // measured again but not reset: a reconnection must not drop an input that is still held (a
  // switch left on, a pedal at rest) nor jump an axis to its centre.
  std::expected<void, std::string> connect();
  // Releases the acquired device (if any) and every key held down; the status says not connected.
  void relinquish_device();
  // The legacy single output axis (the settings' `output_axis`), value 0..1.
  void send_to_controller(float value);
  // One axis, value 0..1; silent when nothing is acquired.
  void set_axis(VJoyAxis axis, float value);
  // The front end's binding signal: the mapped axes (or the legacy axis) to full scale / to rest.
  void binding_pulse();
  void release_binding();

  // One polling pass's output from the reports it read (oldest first, at least one): the axes
  // through their transfer chains from the newest report (or the legacy axis from
  // `normalized_value`, a percentage, of the newest), then the button mappings to vJoy buttons
  // and keys from every report, so that no press is lost between two passes: each press and
  // release among them reaches the game (in a frame of its own when several came), and a press
  // that ended within the pass shows as pressed until the next one. The polling task calls it
  // only while `connected()`, under the controller's lock; `out` is cleared and refilled so its
  // storage is reused from pass to pass.
  void output_step(std::span<const std::span<const std::uint8_t>> reports, std::uint8_t normalized_value,
                   OutputResult& out);
  // The same for a pass that read one report.
  void output_step(std::span<const std::uint8_t> report, std::uint8_t normalized_value, OutputResult& out);
  // Whether a press or release of the last pass is still to be shown (see output_step).
  bool buttons_pending() const { return buttons_pending_; }
  // Shows what the last pass left pending, for a pass that read nothing; fills `out`'s button
  // states again and leaves its axes.
  void flush_buttons(OutputResult& out);
  // Releases every key that keyboard output holds down.
  void release_keys();
  // Puts every output back at rest and keeps the device: its buttons up, its axes where a fresh
  // connection leaves them, and every key up. For a polling task that ends because nobody
  // watches any more: no input may stay held in a game with nothing left to release it.
  void release_outputs();

  VJoyStatus clone_vjoy_status() const { return status_; }
  bool connected() const { return status_.connected; }
  const VJoyStatus& status() const { return status_; }
  const VJoySettings& settings() const { return settings_; }
  // The device this process holds; writes and the release go to it, whatever the settings say now.
  std::optional<std::uint32_t> acquired_device() const { return acquired_; }
  // Last smoothed value (0..1) per axis-mapping id.
  const std::unordered_map<std::string, float>& smoothing_state() const { return smoothing_state_; }

 private:
  const VJoyApi* library() const;
  void write_axis(const VJoyApi& api, std::uint32_t usage, float value);
  // Ends an operation's writes to the acquired device: they reach games together, as one frame.
  void end_pass();
  void axis_step(std::span<const std::uint8_t> report, std::uint8_t normalized_value, OutputResult& out);
  void count_button_edges(std::span<const std::span<const std::uint8_t>> reports);
  void button_frames();
  void button_step(OutputResult& out);
  void write_button(const ButtonMapping& mapping, bool pressed);
  void fill_button_states(OutputResult& out) const;
  void send_key(std::uint8_t virtual_key, bool pressed);
  void release_dropped_keys();
  void release_undriven_outputs();
  void press_held_inputs();
  void pulse(float value);
  void index_button_ids();

  VJoyLibraryAccess library_access_;
  std::shared_ptr<platform::input::Keyboard> keyboard_;
  VJoySettings settings_;
  VJoyStatus status_;
  std::unordered_map<std::string, float> smoothing_state_;
  std::optional<std::uint32_t> acquired_;
  std::bitset<256> keys_down_;  // virtual-key codes whose last event sent was a key-down
  // What this process put on the acquired device since it acquired or last reset it: the vJoy
  // buttons last set down and the axes written (bit n: usage 0x30 + n).
  std::bitset<256> buttons_down_;
  std::bitset<8> axes_written_;
  // Per button mapping: the index of the first enabled mapping with the same id, whose state the
  // live data shows for both (computed once per settings, not per pass).
  std::vector<std::size_t> button_state_source_;
  // Per button mapping: the state shown since the last pass (kUnknown before the first pass of
  // these settings), the state still to be shown at the next pass after a press or release that
  // began and ended within one pass (kNone: nothing pending), and how often its input changed in
  // this pass (see output_step).
  static constexpr std::uint8_t kReleased = 0, kPressed = 1, kUnknown = 2, kNone = 2;
  // Frames of presses and releases a pass writes before its own, at most (a bouncing switch).
  static constexpr std::uint32_t kMaxButtonFrames = 8;
  std::vector<std::uint8_t> button_shown_;
  std::vector<std::uint8_t> button_pending_;
  std::vector<std::uint8_t> button_edges_;
  bool buttons_pending_ = false;
  // The newest report of the last output step, while its inputs still drive the outputs (empty
  // once they were released): a mapping changed while its input is held drives its new output
  // from it at once, since a device that reports on change sends nothing while a switch stays on.
  std::vector<std::uint8_t> held_report_;
};

}  // namespace vantorel

template <>
struct shell::JsonRecord<vantorel::VJoyStatus> {
  using R = vantorel::VJoyStatus;
  static constexpr std::string_view name = "VJoyStatus";
  static constexpr void fields(auto& f) {
    f.field("driver_installed", &R::driver_installed);
    f.field("device_available", &R::device_available);
    f.field("connected", &R::connected);
    f.field("last_input", &R::last_input);
    f.field("last_output", &R::last_output);
    f.field("error", &R::error);
    f.field("device_id", &R::device_id);
    f.field("num_axes", &R::num_axes);
    f.field("num_buttons", &R::num_buttons);
    f.field("axis_outputs", &R::axis_outputs);
  }
};
