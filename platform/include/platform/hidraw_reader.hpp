// A hidraw node's reports, read as the kernel queues them for an open descriptor of its own (64
// slots, one kept empty; when they are full the newest reports are dropped). Two reads: one that
// waits for the next report, and one that takes a report already queued without waiting (one
// read of the non-blocking descriptor), so that a reader that fell behind takes what waits at
// one call a report and no poll.
//
// A wait ends at the latest at the reader's next tick, a timer armed once at the open: a time-out
// of each wait's own would arm and cancel a timer on every report, which costs more than the
// report's read on a machine whose clock is slow to read (an emulated one).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace platform::hidraw {

struct ReadFailure {
  bool gone = false;  // the device was removed: no later read of this descriptor can succeed
  std::string text;   // what failed, in the system's words
};

class ReportReader {
 public:
  // Opens `node` ("/dev/hidraw3") for reading, with a tick every `tick`. Fails with the system's
  // text.
  static std::expected<ReportReader, std::string> open(const std::string& node, std::chrono::milliseconds tick);

  ReportReader(ReportReader&& other) noexcept;
  ReportReader& operator=(ReportReader&& other) noexcept;
  ReportReader(const ReportReader&) = delete;
  ReportReader& operator=(const ReportReader&) = delete;
  ~ReportReader();

  // Waits for a report until the next tick and takes it: the bytes stored (a report longer than
  // the buffer is cut to it), or 0 when the tick came first. A removed device fails at once, even
  // while its last reports wait.
  std::expected<std::size_t, ReadFailure> wait(std::span<std::uint8_t> buffer);
  // Takes the oldest queued report without waiting: the bytes stored, or 0 when none waits.
  std::expected<std::size_t, ReadFailure> take(std::span<std::uint8_t> buffer);

 private:
  ReportReader(int node, int timer, int wait) : node_(node), timer_(timer), wait_(wait) {}
  void close();
  int node_ = -1;   // the hidraw node, non-blocking
  int timer_ = -1;  // the tick (timerfd)
  int wait_ = -1;   // epoll over both, so that a wait sets nothing up of its own
};

}  // namespace platform::hidraw
