// The virtual-joystick controller: the one shared object through which the program drives a
// vJoy device. It holds the current settings, the status the front end reads, the per-axis
// smoothing state and the id of the device this process has acquired.
//
// Every member function expects the caller to hold the controller's mutex (it is managed as
// `shell::Mutex<VJoyController>`); none of them waits on anything but the one-time library load
// and the log lines they write where no HeldLines takes them.
#pragma once

#include "mapping/vjoy_settings.hpp"

#include "shell/log.hpp"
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

// The log lines of operations run under the controller's lock, kept to be written once the lock
// is released: a write to standard output waits while its reader does not read.
class HeldLines {
 public:
  void add(shell::log::Level level, std::string message) { lines_.emplace_back(level, std::move(message)); }
  // Writes them in order, under the controller's log target, and forgets them.
  void write();

 private:
  std::vector<std::pair<shell::log::Level, std::string>> lines_;
};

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

  // Replaces the settings whole, and every output goes at once to what the device's last report
  // gives under them: each vJoy button and key pressed while an enabled mapping naming it reads
  // pressed and released otherwise, each mapped axis where its chain puts it (a new or changed
  // mapping without easing; an unchanged one where it was), the legacy axis from the last
  // normalised value, and an axis nothing drives any more where a fresh connection leaves it.
  // A device that reports only on change sends nothing while a switch stays on or a pedal stays
  // put. Before the first report only what nothing drives any more is released.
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
  // that ended within the pass shows as pressed until the next one. A vJoy button or key that
  // several mappings name is down while any of them reads pressed. The polling task calls it
  // only while `connected()`, under the controller's lock; `out` is cleared and refilled so its
  // storage is reused from pass to pass.
  void output_step(std::span<const std::span<const std::uint8_t>> reports, std::uint8_t normalized_value,
                   OutputResult& out);
  // The same for a pass that read one report.
  void output_step(std::span<const std::uint8_t> report, std::uint8_t normalized_value, OutputResult& out);
  // Counts the settings changes, for a reader of the outputs that shows them.
  std::uint64_t settings_version() const { return settings_version_; }
  // The outputs as the last settings change left them, computed from the last report read (a
  // device that reports on change may send no other); false, with `out` untouched, while no
  // report was read.
  bool settled_outputs(OutputResult& out) const;
  // Whether a press or release of the last pass is still to be shown (see output_step).
  bool buttons_pending() const { return buttons_pending_; }
  // Shows what the last pass left pending, for a pass that read nothing; fills `out`'s button
  // states again and leaves its axes.
  void flush_buttons(OutputResult& out);
  // Releases every key that keyboard output holds down.
  void release_keys();
  // While set, the operations' log lines go to `lines` instead of the log.
  void hold_log_lines(HeldLines* lines) { held_lines_ = lines; }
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
  // Which writes a button frame makes: every output a mapping names (a pass), or only those
  // whose state changes (between passes).
  enum class Writes : std::uint8_t { every, changed };
  const VJoyApi* library() const;
  // A line of the controller's log target, or kept in the HeldLines set.
  template <class... A>
  void log(shell::log::Level level, fmt::format_string<A...> format, A&&... args);
  void write_axis(const VJoyApi& api, std::uint32_t usage, float value);
  // Ends an operation's writes to the acquired device: they reach games together, as one frame.
  void end_pass();
  // A pass eases each axis toward its new value. Settling (`kept`: the ids that stay where they
  // are) puts every other one there at once (see update_settings).
  void axis_step(std::span<const std::uint8_t> report, std::uint8_t normalized_value, OutputResult& out,
                 const std::vector<const std::string*>* kept = nullptr);
  void settle_axes(const VJoySettings& before);
  void release_undriven_axes();
  void count_button_edges(std::span<const std::span<const std::uint8_t>> reports);
  void button_frames();
  void button_step(OutputResult& out);
  // Sets every vJoy button and key the enabled mappings name from their states (kPressed or
  // not, one per mapping): pressed while any mapping naming it is. What no enabled mapping names
  // is released.
  void write_buttons(const std::vector<std::uint8_t>& states, Writes writes);
  void set_button(std::uint8_t number, bool pressed);
  void fill_button_states(OutputResult& out) const;
  void send_key(std::uint8_t virtual_key, bool pressed);
  void pulse(float value);
  void index_button_ids();

  VJoyLibraryAccess library_access_;
  std::shared_ptr<platform::input::Keyboard> keyboard_;
  VJoySettings settings_;
  VJoyStatus status_;
  std::unordered_map<std::string, float> smoothing_state_;
  // Per axis mapping of the settings: its entries in smoothing_state_ and the status's
  // axis_outputs, found on its first pass (neither map ever drops an id, and their entries stay
  // where they are).
  struct AxisSlot {
    float* smoothed = nullptr;
    std::uint8_t* percent = nullptr;
  };
  std::vector<AxisSlot> axis_slots_;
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
  std::vector<std::uint8_t> button_frame_;  // the states of one frame before the pass's own
  bool buttons_pending_ = false;
  // The newest report of the last output step and its normalised value, while its inputs still
  // drive the outputs (empty once they were released): new settings drive every output from it.
  std::vector<std::uint8_t> held_report_;
  std::uint8_t held_normalized_ = 0;
  std::uint64_t settings_version_ = 0;
  OutputResult settled_;  // of the last settings change, while held_report_ has a report
  HeldLines* held_lines_ = nullptr;
  // Refused writes recur on every pass while a mapping names what the device lacks.
  shell::log::Throttle failed_button_lines_{std::chrono::seconds(1)};
  shell::log::Throttle failed_axis_lines_{std::chrono::seconds(1)};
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
