/*
 * Reads reports from a hidraw node, with a periodic timer so that a waiting caller regains control
 * even when the device is silent. One epoll descriptor watches both node and timer: `wait` blocks
 * on it and hands over to `take`, which reads at most once without blocking. Zero bytes means no
 * report, and a failure says whether the device is gone. The reader owns all three descriptors and
 * passes them on when moved.
 */
#include "platform/hidraw_reader.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform::hidraw {
namespace {

std::string system_text(int error) { return std::strerror(error); }

}  // namespace

std::expected<ReportReader, std::string> ReportReader::open(const std::string& node, std::chrono::milliseconds tick) {
  const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text(errno));
  // The reader takes ownership before the checks, so every early return below closes whatever was
  // opened.
  ReportReader reader(fd, ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC),
                      ::epoll_create1(EPOLL_CLOEXEC));
  if (reader.timer_ < 0 || reader.wait_ < 0) return std::unexpected(system_text(errno));
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tick).count();
  // 1500 ms splits into 1 s and 500,000,000 ns, as `tv_nsec` must stay below a second. A zero tick
  // would disarm the timer, leaving `wait` to end on the node alone.
  const timespec period{.tv_sec = static_cast<time_t>(ns / 1'000'000'000), .tv_nsec = ns % 1'000'000'000};
  const itimerspec every{.it_interval = period, .it_value = period};
  epoll_event on_node{.events = EPOLLIN, .data = {.fd = reader.node_}};
  epoll_event on_timer{.events = EPOLLIN, .data = {.fd = reader.timer_}};
  if (::timerfd_settime(reader.timer_, 0, &every, nullptr) != 0 ||
      ::epoll_ctl(reader.wait_, EPOLL_CTL_ADD, reader.node_, &on_node) != 0 ||
      ::epoll_ctl(reader.wait_, EPOLL_CTL_ADD, reader.timer_, &on_timer) != 0)
    return std::unexpected(system_text(errno));
  return reader;
}

ReportReader::ReportReader(ReportReader&& other) noexcept
    : node_(std::exchange(other.node_, -1)),
      timer_(std::exchange(other.timer_, -1)),
      wait_(std::exchange(other.wait_, -1)) {}

ReportReader& ReportReader::operator=(ReportReader&& other) noexcept {
  if (this != &other) {
    close();
    node_ = std::exchange(other.node_, -1);
    timer_ = std::exchange(other.timer_, -1);
    wait_ = std::exchange(other.wait_, -1);
  }
  return *this;
}

ReportReader::~ReportReader() { close(); }

void ReportReader::close() {
  // The fields keep their old numbers, so this may run only where they are overwritten next or the
  // object ends. Moved-from readers hold -1 and are skipped.
  for (int fd : {wait_, timer_, node_})
    if (fd >= 0) ::close(fd);
}

std::expected<std::size_t, ReadFailure> ReportReader::wait(std::span<std::uint8_t> buffer) {
  epoll_event events[2];
  int ready = 0;
  do {
    ready = ::epoll_wait(wait_, events, 2, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return std::unexpected(ReadFailure{false, system_text(errno)});
  bool report = false;
  for (int i = 0; i < ready; ++i) {
    if (events[i].data.fd == timer_) {
      std::uint64_t ticks = 0;
      // Reading clears the expiry count, however many ticks have passed. Left unread, the timer
      // would stay ready and every later `wait` would return at once.
      [[maybe_unused]] const auto n = ::read(timer_, &ticks, sizeof ticks);
      continue;
    }
    // hidraw marks a removed device's descriptor so before anything still queued for it.
    if (events[i].events & (EPOLLERR | EPOLLHUP)) return std::unexpected(ReadFailure{true, "device disconnected"});
    report = true;
  }
  // One report per call: if more are queued, the node stays ready and the next `wait` returns
  // immediately.
  return report ? take(buffer) : 0;
}

std::expected<std::size_t, ReadFailure> ReportReader::take(std::span<std::uint8_t> buffer) {
  ssize_t n = 0;
  do {
    n = ::read(node_, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<std::size_t>(n);
  // The node is open non-blocking, so an empty queue answers EAGAIN, which counts as no report.
  if (errno == EAGAIN) return 0;
  // A removed device's descriptor reads EIO once its queue is empty (ENODEV on some drivers).
  const bool gone = errno == EIO || errno == ENODEV;
  return std::unexpected(ReadFailure{gone, gone ? "device disconnected" : system_text(errno)});
}

}  // namespace platform::hidraw
