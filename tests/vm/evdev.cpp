/*
 * Finds input devices by name under /dev/input and reads their events and current state. A reader
 * owns one non-blocking descriptor; read_until and drain both go through read_waiting, which cuts
 * the event stream into frames. Key and axis queries ask the kernel for the state instead of
 * working it out from frames. Once a read answers ENODEV, gone_ stays set and both reading loops
 * stop.
 */
#include "evdev.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

namespace vm {

namespace fs = std::filesystem;

namespace {

std::string device_name(int fd) {
  // One byte is kept back from the ioctl, so the name stays zero-terminated even when it fills the
  // buffer.
  char name[256] = {};
  if (::ioctl(fd, EVIOCGNAME(sizeof name - 1), name) < 0) return {};
  return name;
}

}  // namespace

std::vector<std::string> EvdevReader::nodes_named(const std::string& name) {
  std::vector<std::string> nodes;
  std::error_code ec;
  for (fs::directory_iterator it("/dev/input", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string node = it->path().string();
    if (!it->path().filename().string().starts_with("event")) continue;
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (device_name(fd) == name) nodes.push_back(node);
    ::close(fd);
  }
  // Directory order is arbitrary; sorting as text makes the choice in open repeatable, with
  // event10 before event2.
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

std::optional<EvdevReader> EvdevReader::open(const std::string& name, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The search runs at least once, even with a limit of zero, and each round lists the nodes
  // afresh.
  do {
    for (const auto& node : nodes_named(name)) {
      const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) return EvdevReader(fd, node);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

EvdevReader::EvdevReader(EvdevReader&& other) noexcept
    : fd_(other.fd_), node_(std::move(other.node_)), pending_(std::move(other.pending_)), gone_(other.gone_) {
  // Only one of the two readers may close the descriptor.
  other.fd_ = -1;
}

EvdevReader::~EvdevReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool EvdevReader::read_waiting(std::vector<Frame>& frames) {
  input_event events[64];
  const ssize_t n = ::read(fd_, events, sizeof events);
  if (n < 0 && errno == ENODEV) gone_ = true;
  if (n <= 0) return false;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof(input_event); ++i) {
    const input_event& e = events[i];
    // A read may end inside a frame: if ABS_X comes now and BTN_TRIGGER with its SYN_REPORT on the
    // next call, pending_ carries ABS_X over and one frame of two events results.
    if (e.type == EV_SYN && e.code == SYN_REPORT) {
      frames.push_back(std::move(pending_));
      pending_.clear();
    } else {
      pending_.push_back(e);
    }
  }
  return true;
}

std::vector<Frame> EvdevReader::read_until(const std::function<bool(const std::vector<Frame>&)>& done,
                                           std::chrono::milliseconds limit) {
  std::vector<Frame> frames;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!gone_ && !done(frames)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    // A removed device also wakes poll, so read_waiting meets ENODEV and the loop ends before the
    // limit.
    if (::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100))) <= 0) continue;
    read_waiting(frames);
  }
  return frames;
}

std::vector<Frame> EvdevReader::drain() {
  std::vector<Frame> frames;
  while (!gone_ && read_waiting(frames)) {}
  return frames;
}

void EvdevReader::use_monotonic_clock() const {
  int clock = CLOCK_MONOTONIC;
  ::ioctl(fd_, EVIOCSCLOCKID, &clock);
}

bool EvdevReader::key_down(std::uint16_t code) const {
  unsigned char keys[KEY_MAX / 8 + 1] = {};
  if (::ioctl(fd_, EVIOCGKEY(sizeof keys), keys) < 0) return false;
  // One bit per code, lowest first: KEY_A is 30, so bit 6 of byte 3.
  return keys[code / 8] & (1u << (code % 8));
}

std::optional<int> EvdevReader::abs_value(std::uint16_t code) const {
  input_absinfo info{};
  if (::ioctl(fd_, EVIOCGABS(code), &info) < 0) return std::nullopt;
  return info.value;
}

bool has_event(const std::vector<Frame>& frames, std::uint16_t type, std::uint16_t code, std::int32_t value) {
  for (const auto& frame : frames)
    for (const auto& e : frame)
      if (e.type == type && e.code == code && e.value == value) return true;
  return false;
}

}  // namespace vm
