#include "vjoy_controller/vjoy_controller.hpp"

#include "mapping/output_chain.hpp"
#include "vjoy_controller/vjoy_library.hpp"

#include "platform/input.hpp"
#include "platform/vjoy.hpp"
#include "shell/log.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>

namespace vantorel {

namespace {

// vJoy's answers to GetVJDStatus, as the loaded library returns them.
using platform::vjoy::DeviceStatus;
constexpr std::int32_t kStatusOwned = static_cast<std::int32_t>(DeviceStatus::owned);
constexpr std::int32_t kStatusFree = static_cast<std::int32_t>(DeviceStatus::free);
constexpr std::int32_t kStatusBusy = static_cast<std::int32_t>(DeviceStatus::busy);
constexpr std::int32_t kStatusMissing = static_cast<std::int32_t>(DeviceStatus::missing);
constexpr std::int32_t kStatusUnknown = static_cast<std::int32_t>(DeviceStatus::unknown);

using Level = shell::log::Level;

// Process-wide, only to thin log lines.
std::atomic<std::uint64_t> not_acquired_count{0};
std::atomic<std::uint64_t> legacy_write_count{0};
// The legacy axis is written on every pass: at the default level its line goes out at most once a
// second.
constinit shell::log::Throttle legacy_write_lines{std::chrono::seconds(1)};

// The entry's result, or `fallback` when the library lacks the entry point.
template <class F, class R, class... A>
R call_or(const VJoyEntry<F>& entry, R fallback, A... args) {
  return entry ? static_cast<R>(entry.fn(args...)) : fallback;
}

// Shortest decimal form that reads back as the same float, never with an exponent.
std::string fixed_float(float value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, end);
}

}  // namespace

shell::json to_json(const VJoyStatus& status) { return shell::json_tree(status); }

void HeldLines::write() {
  for (const auto& [level, message] : lines_) shell::log::write(kVJoyLog.name, level, message);
  lines_.clear();
}

template <class... A>
void VJoyController::log(Level level, fmt::format_string<A...> format, A&&... args) {
  if (!shell::log::enabled(kVJoyLog.name, level)) return;
  std::string message = fmt::format(format, std::forward<A>(args)...);
  if (held_lines_)
    held_lines_->add(level, std::move(message));
  else
    shell::log::write(kVJoyLog.name, level, message);
}

VJoyController::VJoyController() : VJoyController(&vjoy_library, platform::input::keyboard()) {}

VJoyController::VJoyController(VJoyLibraryAccess library, std::shared_ptr<platform::input::Keyboard> keyboard)
    : library_access_(library), keyboard_(std::move(keyboard)) {}

VJoyController::~VJoyController() { relinquish_device(); }

const VJoyApi* VJoyController::library() const { return library_access_ ? library_access_() : nullptr; }

void VJoyController::update_settings(VJoySettings settings) {
  if (shell::log::enabled(kVJoyLog.name, Level::info))
    log(Level::info, "Updating vJoy settings: {}", debug_form(settings));
  const VJoySettings before = std::exchange(settings_, std::move(settings));
  ++settings_version_;
  axis_slots_.assign(settings_.axes.size(), AxisSlot{});
  index_button_ids();
  // The pending states of the last pass go with the old settings: what the last report gives
  // under the new ones takes their place, so a release still to be shown is shown now.
  if (!held_report_.empty()) {
    for (std::size_t i = 0; i < settings_.buttons.size(); ++i)
      if (settings_.buttons[i].enabled)
        button_shown_[i] = output::button_pressed(held_report_, settings_.buttons[i]) ? kPressed : kReleased;
    settle_axes(before);
  }
  write_buttons(button_shown_, Writes::changed);
  release_undriven_axes();
  end_pass();
  fill_button_states(settled_);
}

bool VJoyController::settled_outputs(OutputResult& out) const {
  if (held_report_.empty()) return false;
  out = settled_;
  return true;
}

// Smoothing eases an input's motion; an edit is no motion, and a device that reports on change
// may send nothing more that would finish easing a changed mapping to where its input is. So a
// new or changed mapping starts there, and an id that an unchanged mapping still has stays where
// it was and eases on from there at the next report.
void VJoyController::settle_axes(const VJoySettings& before) {
  std::vector<const std::string*> kept_ids;
  for (const auto& mapping : settings_.axes) {
    if (!mapping.enabled) continue;
    const bool unchanged = std::any_of(before.axes.begin(), before.axes.end(), [&](const AxisMapping& old) {
      return old.enabled && output::same_output(old, mapping);
    });
    if (unchanged) kept_ids.push_back(&mapping.id);
  }
  axis_step(held_report_, held_normalized_, settled_, &kept_ids);
}

// An axis that no mapping drives any more would stay where its last mapping left it (in the
// game, a pedal held down) until the next disconnect.
void VJoyController::release_undriven_axes() {
  if (!acquired_ || axes_written_.none()) return;
  std::bitset<8> driven;
  if (settings_.axes.empty()) driven.set(static_cast<std::size_t>(settings_.output_axis));
  for (const auto& mapping : settings_.axes)
    if (mapping.enabled) driven.set(static_cast<std::size_t>(mapping.output_axis));
  const VJoyApi* api = library();
  if (!api || !api->SetAxis) return;
  const auto undriven = axes_written_ & ~driven;
  for (std::size_t a = 0; a < undriven.size(); ++a) {
    if (!undriven.test(a)) continue;
    // A fresh connection resets the device, then puts the legacy axis at rest.
    const auto axis = static_cast<VJoyAxis>(a);
    const std::uint32_t usage = axis_usage(axis);
    const std::int32_t rest =
        axis == settings_.output_axis ? output::vjoy_axis_value(0.0f) : platform::vjoy::reset_axis_value(usage);
    api->SetAxis.fn(rest, *acquired_, usage);
  }
  axes_written_ &= driven;
}

void VJoyController::index_button_ids() {
  const auto& buttons = settings_.buttons;
  button_state_source_.assign(buttons.size(), 0);
  button_shown_.assign(buttons.size(), kUnknown);
  button_pending_.assign(buttons.size(), kNone);
  button_edges_.assign(buttons.size(), 0);
  button_frame_.assign(buttons.size(), kReleased);
  buttons_pending_ = false;
  for (std::size_t j = 0; j < buttons.size(); ++j) {
    button_state_source_[j] = j;
    for (std::size_t i = 0; i < j; ++i) {
      if (buttons[i].enabled && buttons[i].id == buttons[j].id) {
        button_state_source_[j] = i;
        break;
      }
    }
  }
}

bool VJoyController::check_driver() {
  const VJoyApi* api = library();
  if (!api) {
    log(Level::warn, "vJoy DLL not found");
    status_.driver_installed = false;
    status_.error = "vJoy not installed";
    return false;
  }
  if (call_or(api->vJoyEnabled, 0) == 0) {
    log(Level::warn, "vJoy driver not enabled");
    status_.driver_installed = false;
    status_.error = "vJoy driver not enabled";
    return false;
  }
  log(Level::info, "vJoy driver is enabled");
  status_.driver_installed = true;
  // Availability is always reported for device 1, whatever the settings name.
  const std::int32_t status = call_or(api->GetVJDStatus, kStatusUnknown, 1u);
  status_.device_available = status == kStatusOwned || status == kStatusFree;
  if (status_.device_available)
    log(Level::info, "vJoy device 1 is available (status: {})", status);
  else
    log(Level::warn, "vJoy device 1 not available (status: {})", status);
  return true;
}

std::expected<void, std::string> VJoyController::connect() {
  const VJoyApi* api = library();
  if (!api) return std::unexpected(std::string("vJoy DLL not loaded"));
  const std::uint32_t id = settings_.device_id;
  const std::int32_t status = call_or(api->GetVJDStatus, kStatusUnknown, id);
  switch (status) {
    case kStatusOwned: log(Level::info, "vJoy device {} already acquired", id); break;
    case kStatusFree:
      if (call_or(api->AcquireVJD, 0, id) == 0)
        return std::unexpected(fmt::format("Failed to acquire vJoy device {}", id));
      log(Level::info, "vJoy device {} acquired", id);
      break;
    case kStatusBusy: return std::unexpected(fmt::format("vJoy device {} is busy (owned by another app)", id));
    case kStatusMissing:
      return std::unexpected(fmt::format("vJoy device {} does not exist - configure it in vJoy config", id));
    default: return std::unexpected(fmt::format("vJoy device {} has unknown status: {}", id, status));
  }
  // The settings named another device since that one was acquired: let it go rather than hold
  // two devices, one of them with nobody writing to it.
  if (acquired_ && *acquired_ != id) {
    call_or(api->ResetVJD, 0, *acquired_);
    if (api->RelinquishVJD) api->RelinquishVJD.fn(*acquired_);
    log(Level::info, "vJoy device {} released", *acquired_);
  }
  const bool kept = status == kStatusOwned && acquired_ == id;
  if (!kept) {
    call_or(api->ResetVJD, 0, id);
    buttons_down_.reset();
    axes_written_.reset();
  }
  std::uint32_t axes = 0;
  for (std::uint32_t usage = 0x30; usage <= 0x37; ++usage) axes += call_or(api->GetVJDAxisExist, 0, id, usage) ? 1 : 0;
  // A driver answering a negative count must not turn into four billion buttons.
  const std::int32_t buttons = std::max(0, call_or(api->GetVJDButtonNumber, 0, id));
  log(Level::info, "vJoy device {} connected: {} axes, {} buttons", id, axes, buttons);

  acquired_ = id;
  status_.connected = true;
  status_.device_id = id;
  status_.num_axes = axes;
  status_.num_buttons = static_cast<std::uint32_t>(buttons);
  status_.device_available = true;
  status_.error.reset();
  if (!kept) send_to_controller(0.0f);
  end_pass();
  return {};
}

void VJoyController::relinquish_device() {
  if (acquired_) {
    send_to_controller(0.0f);
    if (const VJoyApi* api = library()) {
      call_or(api->ResetVJD, 0, *acquired_);
      if (api->RelinquishVJD) api->RelinquishVJD.fn(*acquired_);
    }
    acquired_.reset();
    buttons_down_.reset();
    axes_written_.reset();
  }
  held_report_.clear();
  release_keys();
  status_.connected = false;
  log(Level::info, "vJoy disconnected");
}

void VJoyController::release_outputs() {
  if (acquired_) {
    if (const VJoyApi* api = library()) call_or(api->ResetVJD, 0, *acquired_);
    buttons_down_.reset();
    axes_written_.reset();
    send_to_controller(0.0f);
    end_pass();
  }
  std::fill(button_shown_.begin(), button_shown_.end(), kUnknown);
  std::fill(button_pending_.begin(), button_pending_.end(), kNone);
  buttons_pending_ = false;
  held_report_.clear();
  release_keys();
}

void VJoyController::send_to_controller(float value) {
  if (!acquired_) {
    const std::uint64_t c = not_acquired_count.fetch_add(1);
    if (c % 1000 == 0) log(Level::warn, "send_to_controller called but device not acquired (count={})", c);
    return;
  }
  const VJoyApi* api = library();
  if (!api) {
    log(Level::warn, "vJoy DLL not available in send_to_controller");
    return;
  }
  const std::uint32_t device = *acquired_;
  const std::uint32_t usage = axis_usage(settings_.output_axis);
  const std::int32_t scaled = output::vjoy_axis_value(value);
  const std::uint64_t n = legacy_write_count.fetch_add(1);
  if (value > 0.01f || n % 120 == 0) {
    const auto level = legacy_write_lines.level();
    if (shell::log::enabled(kVJoyLog.name, level))
      log(level, "vJoy SetAxis: device={}, axis=0x{:X}, value={} (float={})", device, usage, scaled,
          fixed_float(value));
  }
  axes_written_.set(usage - 0x30u);
  if (call_or(api->SetAxis, 0, scaled, device, usage) == 0) {
    log(failed_axis_lines_.level(Level::error), "Failed to set vJoy axis: device={}, axis=0x{:X}", device, usage);
    status_.error = "Axis update failed";
  }
}

void VJoyController::write_axis(const VJoyApi& api, std::uint32_t usage, float value) {
  if (!api.SetAxis) return;
  axes_written_.set(usage - 0x30u);
  if (api.SetAxis.fn(output::vjoy_axis_value(value), *acquired_, usage) == 0)
    log(failed_axis_lines_.level(Level::error), "Failed to set vJoy axis 0x{:X}", usage);
}

void VJoyController::set_axis(VJoyAxis axis, float value) {
  if (!acquired_) return;
  const VJoyApi* api = library();
  if (!api) return;
  write_axis(*api, axis_usage(axis), value);
}

void VJoyController::pulse(float value) {
  if (!status_.connected) return;
  if (value > 0.0f)
    log(Level::info, "vJoy: Sending binding pulse (100%)");
  else
    log(Level::info, "vJoy: Releasing binding (0%)");
  if (settings_.axes.empty())
    send_to_controller(value);
  else
    for (const auto& mapping : settings_.axes)
      if (mapping.enabled) set_axis(mapping.output_axis, value);
  end_pass();
}

void VJoyController::end_pass() {
  if (!acquired_) return;
  // Our library gathers SetAxis and SetBtn until UpdateVJD without a position; vJoy's own sends
  // each write at once and answers this call false.
  if (const VJoyApi* api = library(); api && api->UpdateVJD) api->UpdateVJD.fn(*acquired_, nullptr);
}

void VJoyController::binding_pulse() { pulse(1.0f); }
void VJoyController::release_binding() { pulse(0.0f); }

// ---- output step -----------------------------------------------------------------------------

void VJoyController::output_step(std::span<const std::span<const std::uint8_t>> reports, std::uint8_t normalized_value,
                                 OutputResult& out) {
  if (reports.empty()) return;
  // The presses and releases that came and went among the pass's reports each reach the game in
  // a frame of their own, before the pass's frame with the axes and the buttons as they end.
  count_button_edges(reports);
  button_frames();
  axis_step(reports.back(), normalized_value, out);
  button_step(out);
  end_pass();
  held_report_.assign(reports.back().begin(), reports.back().end());
  held_normalized_ = normalized_value;
}

void VJoyController::output_step(std::span<const std::uint8_t> report, std::uint8_t normalized_value,
                                 OutputResult& out) {
  const std::span<const std::uint8_t> one[] = {report};
  output_step(one, normalized_value, out);
}

void VJoyController::axis_step(std::span<const std::uint8_t> report, std::uint8_t normalized_value, OutputResult& out,
                               const std::vector<const std::string*>* kept) {
  std::size_t used = 0;
  if (settings_.axes.empty()) {
    status_.last_input = normalized_value;
    const float v = output::shape_legacy(static_cast<float>(normalized_value) / 100.0f, settings_);
    const std::uint8_t pct = output::position_percent(v);
    status_.last_output = pct;
    out.output_value = pct;
    send_to_controller(v);
    out.axis_outputs.resize(0);
    return;
  }
  const VJoyApi* api = acquired_ ? library() : nullptr;
  out.output_value = 0;
  for (std::size_t i = 0; i < settings_.axes.size(); ++i) {
    const auto& mapping = settings_.axes[i];
    if (!mapping.enabled) continue;
    float v = output::shape_axis(output::axis_input(report, mapping), mapping);
    // The id's entries are looked up once per settings: hashing the ids on every pass costs more
    // than the rest of the chain.
    AxisSlot& slot = axis_slots_[i];
    if (!slot.percent) slot.percent = &status_.axis_outputs[mapping.id];
    bool fresh = false;  // a new id starts where its input is
    if (!slot.smoothed) {
      const auto inserted = smoothing_state_.try_emplace(mapping.id, v);
      slot.smoothed = &inserted.first->second;
      fresh = inserted.second;
    }
    if (!fresh && !kept) {
      v = output::smooth(v, mapping.smoothing, *slot.smoothed);
    } else if (!fresh &&
               std::any_of(kept->begin(), kept->end(), [&](const std::string* id) { return *id == mapping.id; })) {
      v = *slot.smoothed;
    }
    *slot.smoothed = v;
    const std::uint8_t pct = output::position_percent(v);
    *slot.percent = pct;
    if (api) write_axis(*api, axis_usage(mapping.output_axis), v);
    if (used == 0) {
      status_.last_output = pct;
      out.output_value = pct;
    }
    if (used == out.axis_outputs.size()) out.axis_outputs.emplace_back();
    out.axis_outputs[used].id.assign(mapping.id);
    out.axis_outputs[used].percent = pct;
    ++used;
  }
  out.axis_outputs.resize(used);
}

void VJoyController::write_buttons(const std::vector<std::uint8_t>& states, Writes writes) {
  const auto& buttons = settings_.buttons;
  std::bitset<256> buttons_named, buttons_on, keys_named, keys_on;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const auto& mapping = buttons[i];
    if (!mapping.enabled) continue;
    const bool key = mapping.output_type == ButtonOutputType::Keyboard;
    (key ? keys_named : buttons_named).set(mapping.output_id);
    if (states[i] == kPressed) (key ? keys_on : buttons_on).set(mapping.output_id);
  }
  // First what the settings no longer name: a mapping removed, renumbered, moved or disabled
  // while its input was held would leave it down until the next disconnect.
  const auto keys_left = keys_down_ & ~keys_named;
  const auto buttons_left = buttons_down_ & ~buttons_named;
  if (keys_left.any() || buttons_left.any()) {
    for (std::size_t n = 0; n < 256; ++n) {
      if (keys_left.test(n)) send_key(static_cast<std::uint8_t>(n), false);
      if (buttons_left.test(n)) set_button(static_cast<std::uint8_t>(n), false);
    }
  }
  // Each output once, in the order its first mapping comes.
  std::bitset<256> buttons_done, keys_done;
  for (const auto& mapping : buttons) {
    if (!mapping.enabled) continue;
    const std::uint8_t n = mapping.output_id;
    if (mapping.output_type == ButtonOutputType::Keyboard) {
      if (keys_done.test(n)) continue;
      keys_done.set(n);
      if (writes == Writes::every || keys_down_.test(n) != keys_on.test(n)) send_key(n, keys_on.test(n));
    } else {
      if (buttons_done.test(n)) continue;
      buttons_done.set(n);
      if (writes == Writes::every || buttons_down_.test(n) != buttons_on.test(n)) set_button(n, buttons_on.test(n));
    }
  }
}

void VJoyController::set_button(std::uint8_t number, bool pressed) {
  if (!acquired_) return;
  const VJoyApi* api = library();
  if (!api || !api->SetBtn) return;
  if (api->SetBtn.fn(pressed ? 1 : 0, *acquired_, number) == 0) {
    // Refused on every pass while the mapping names a button the device lacks. What the device
    // holds is unchanged, so the bookkeeping is too: a refused release is sent again.
    log(failed_button_lines_.level(Level::error), "Failed to set vJoy button {}", number);
    return;
  }
  buttons_down_.set(number, pressed);
}

// Per enabled mapping, from the state shown at the end of the last pass: how many times its
// input changed since (the state left pending counting as one change), the states alternating.
void VJoyController::count_button_edges(std::span<const std::span<const std::uint8_t>> reports) {
  const auto& buttons = settings_.buttons;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    button_edges_[i] = 0;
    const auto& mapping = buttons[i];
    if (!mapping.enabled) continue;
    // Before the first pass of these settings nothing was shown: the oldest report is the start.
    if (button_shown_[i] == kUnknown)
      button_shown_[i] = output::button_pressed(reports.front(), mapping) ? kPressed : kReleased;
    bool state = button_shown_[i] == kPressed;
    std::uint32_t edges = 0;
    if (button_pending_[i] != kNone && (button_pending_[i] == kPressed) != state) {
      state = !state;
      ++edges;
    }
    for (const auto report : reports) {
      if (output::button_pressed(report, mapping) == state) continue;
      state = !state;
      ++edges;
    }
    // A switch that bounces: the pairs of changes beyond the frames a pass gives go, the end
    // state stays.
    while (edges > kMaxButtonFrames + 2) edges -= 2;
    button_edges_[i] = static_cast<std::uint8_t>(edges);
    button_pending_[i] = kNone;
  }
}

// With n changes since the last pass, a mapping's states alternate from the one shown. The last
// state before the end is held for this pass whenever the input came back to where it was
// (n even): a press and its release within one pass show as pressed until the next. So the
// frames before the pass's own show the first n - 2 states (n even) or n - 1 (n odd).
void VJoyController::button_frames() {
  const auto& buttons = settings_.buttons;
  const auto frames_of = [](std::uint8_t edges) -> std::uint32_t {
    if (edges < 2) return 0;
    return edges % 2 == 0 ? edges - 2u : edges - 1u;
  };
  std::uint32_t frames = 0;
  for (std::size_t i = 0; i < buttons.size(); ++i) frames = std::max(frames, frames_of(button_edges_[i]));
  for (std::uint32_t f = 1; f <= frames; ++f) {
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      const bool shown = button_shown_[i] == kPressed;
      // The f-th state after the one shown; every count here is even, so the states come back.
      const bool changes = buttons[i].enabled && frames_of(button_edges_[i]) >= f;
      button_frame_[i] = (changes && f % 2 == 1 ? !shown : shown) ? kPressed : kReleased;
    }
    write_buttons(button_frame_, Writes::changed);
    end_pass();
  }
}

void VJoyController::button_step(OutputResult& out) {
  const auto& buttons = settings_.buttons;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const auto& mapping = buttons[i];
    if (!mapping.enabled) continue;
    const std::uint8_t edges = button_edges_[i];
    const bool before = button_shown_[i] == kPressed;
    // After any change the pass ends on the other state; back where it was, that state is left
    // pending for the next pass.
    if (edges >= 2 && edges % 2 == 0) button_pending_[i] = before ? kPressed : kReleased;
    const bool shown = edges > 0 ? !before : before;
    button_shown_[i] = shown ? kPressed : kReleased;
  }
  write_buttons(button_shown_, Writes::every);
  buttons_pending_ = std::any_of(button_pending_.begin(), button_pending_.end(), [](auto p) { return p != kNone; });
  fill_button_states(out);
}

void VJoyController::flush_buttons(OutputResult& out) {
  const auto& buttons = settings_.buttons;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (!buttons[i].enabled || button_pending_[i] == kNone) continue;
    button_shown_[i] = button_pending_[i];
    button_pending_[i] = kNone;
  }
  write_buttons(button_shown_, Writes::changed);
  buttons_pending_ = false;
  end_pass();
  fill_button_states(out);
}

void VJoyController::fill_button_states(OutputResult& out) const {
  const auto& buttons = settings_.buttons;
  std::size_t used = 0;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (!buttons[i].enabled) continue;
    if (used == out.button_states.size()) out.button_states.emplace_back();
    out.button_states[used++] =
        ButtonOutput{buttons[i].input_byte, buttons[i].input_bit, button_shown_[button_state_source_[i]] == kPressed};
  }
  out.button_states.resize(used);
}

// ---- keyboard --------------------------------------------------------------------------------

void VJoyController::send_key(std::uint8_t virtual_key, bool pressed) {
  if (!keyboard_) return;
  keyboard_->send(virtual_key, pressed);
  keys_down_.set(virtual_key, pressed);
}

void VJoyController::release_keys() {
  if (!keyboard_ || keys_down_.none()) return;
  for (std::size_t vk = 0; vk < keys_down_.size(); ++vk)
    if (keys_down_.test(vk)) keyboard_->send(static_cast<std::uint8_t>(vk), false);
  keys_down_.reset();
}

}  // namespace vantorel
