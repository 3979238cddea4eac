// An evdev reader, as a game or the desktop reads an input device's event node.
#pragma once

#include "child.hpp"

#include <linux/input.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vm {

// The events between two SYN_REPORTs, without the SYN_REPORT.
using Frame = std::vector<input_event>;

class EvdevReader {
 public:
  // Opens the event node of the device named `name` once it exists (waiting for it); none when
  // it did not appear within `limit`.
  static std::optional<EvdevReader> open(const std::string& name, std::chrono::milliseconds limit = kPatience);
  // The event nodes of the devices named `name` now.
  static std::vector<std::string> nodes_named(const std::string& name);
  EvdevReader(EvdevReader&& other) noexcept;
  ~EvdevReader();

  // Frames as they come until `done` holds for the frames read so far (this call's), the device
  // went away, or `limit` passed; the frames read.
  std::vector<Frame> read_until(const std::function<bool(const std::vector<Frame>&)>& done,
                                std::chrono::milliseconds limit = kPatience);
  // Whatever frames are waiting now, without waiting.
  std::vector<Frame> drain();
  // Event times from CLOCK_MONOTONIC (evdev's default is the wall clock).
  void use_monotonic_clock() const;
  // EVIOCGKEY: whether key or button `code` is down now.
  bool key_down(std::uint16_t code) const;
  // EVIOCGABS: where axis `code` is now.
  std::optional<int> abs_value(std::uint16_t code) const;
  const std::string& node() const { return node_; }
  // Whether the device went away (a read answered ENODEV): its keys count as released, as the
  // desktop and games take them.
  bool gone() const { return gone_; }

 private:
  EvdevReader(int fd, std::string node) : fd_(fd), node_(std::move(node)) {}
  // Reads what is waiting now into `frames`; false when nothing was.
  bool read_waiting(std::vector<Frame>& frames);
  int fd_ = -1;
  std::string node_;
  Frame pending_;
  bool gone_ = false;
};

// Whether `frames` hold an event of `type`/`code` with `value`.
bool has_event(const std::vector<Frame>& frames, std::uint16_t type, std::uint16_t code, std::int32_t value);

}  // namespace vm
