/*
 * Creates virtual HID devices through the kernel's /dev/uhid and sends input reports at a steady
 * rate or on demand. A UhidDevice owns one descriptor, and the device exists in the kernel until
 * it is destroyed. A ReportDriver borrows the device, so it must end first, and runs a thread that
 * sends the current report and answers the kernel's requests. Its mutex guards the reports, the
 * period count and the time of the last change, which tests share with that thread.
 */
#include "uhid_device.hpp"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace vm {

namespace fs = std::filesystem;

namespace {

bool write_event(int fd, const uhid_event& event) {
  return ::write(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::expected<UhidDevice, std::string> UhidDevice::create(const DeviceSpec& spec) {
  const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string("cannot open /dev/uhid: ") + std::strerror(errno));
  // Takes over fd from here on, so the error returns below close it through the destructor.
  UhidDevice device(fd, spec);
  uhid_event event{};
  event.type = UHID_CREATE2;
  auto& create = event.u.create2;
  // Copying at most one byte less than the field leaves the zeroed last byte as terminator; longer
  // names are cut.
  std::strncpy(reinterpret_cast<char*>(create.name), spec.name.c_str(), sizeof create.name - 1);
  std::strncpy(reinterpret_cast<char*>(create.uniq), spec.serial.c_str(), sizeof create.uniq - 1);
  std::strncpy(reinterpret_cast<char*>(create.phys), device.phys().c_str(), sizeof create.phys - 1);
  if (spec.descriptor.size() > sizeof create.rd_data) return std::unexpected(std::string("descriptor too long"));
  std::memcpy(create.rd_data, spec.descriptor.data(), spec.descriptor.size());
  create.rd_size = static_cast<std::uint16_t>(spec.descriptor.size());
  create.bus = 0x03;  // USB
  create.vendor = spec.vendor;
  create.product = spec.product;
  create.version = 0x0100;
  if (!write_event(fd, event)) return std::unexpected(std::string("UHID_CREATE2: ") + std::strerror(errno));
  return device;
}

// The source gives up its descriptor; otherwise its destructor would destroy the device just
// handed over.
UhidDevice::UhidDevice(UhidDevice&& other) noexcept : fd_(other.fd_), spec_(std::move(other.spec_)) { other.fd_ = -1; }

UhidDevice& UhidDevice::operator=(UhidDevice&& other) noexcept {
  if (this != &other) {
    this->~UhidDevice();
    fd_ = other.fd_;
    spec_ = std::move(other.spec_);
    other.fd_ = -1;
  }
  return *this;
}

UhidDevice::~UhidDevice() {
  if (fd_ < 0) return;
  uhid_event event{};
  event.type = UHID_DESTROY;
  write_event(fd_, event);
  ::close(fd_);
  fd_ = -1;
}

bool UhidDevice::send(std::span<const std::uint8_t> report) const {
  uhid_event event{};
  event.type = UHID_INPUT2;
  // A report longer than the event's data field is cut to fit. The write still passes the whole
  // fixed-size event, with the true length in size.
  const auto n = std::min(report.size(), sizeof event.u.input2.data);
  std::memcpy(event.u.input2.data, report.data(), n);
  event.u.input2.size = static_cast<std::uint16_t>(n);
  return write_event(fd_, event);
}

void UhidDevice::serve_requests() const {
  uhid_event event{};
  // The descriptor is non-blocking, so the read fails once the queue is empty and the loop ends.
  // Events other than the two requests are read and dropped.
  while (::read(fd_, &event, sizeof event) > 0) {
    uhid_event reply{};
    if (event.type == UHID_GET_REPORT) {
      reply.type = UHID_GET_REPORT_REPLY;
      // The kernel pairs a reply with its request by this id, and whoever asked is held until the
      // reply or a timeout. Reads are refused with EIO; for writes err stays 0, which reports
      // success.
      reply.u.get_report_reply.id = event.u.get_report.id;
      reply.u.get_report_reply.err = EIO;
      write_event(fd_, reply);
    } else if (event.type == UHID_SET_REPORT) {
      reply.type = UHID_SET_REPORT_REPLY;
      reply.u.set_report_reply.id = event.u.set_report.id;
      write_event(fd_, reply);
    }
  }
}

std::string UhidDevice::wait_for_hidraw(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    // Drivers may ask for reports while they bind, and the hidraw node can be held up until they
    // are answered.
    serve_requests();
    std::error_code ec;
    for (fs::directory_iterator it("/sys/class/hidraw", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string uevent = read_text(it->path() / "device" / "uevent");
      // The closing newline makes the match exact: serial "1" does not match "12".
      if (uevent.find("HID_UNIQ=" + spec_.serial + "\n") == std::string::npos ||
          uevent.find("HID_PHYS=" + phys() + "\n") == std::string::npos)
        continue;
      const std::string node = "/dev/" + it->path().filename().string();
      // The sysfs entry can show up before its /dev node, so a match without a node is tried again
      // on the next pass.
      if (fs::exists(node)) return node;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < until);
  return {};
}

// ---- the firmware's report loop ----------------------------------------------------------------

namespace {

// Carries full seconds: 999,500,000 ns plus 1,000,000 becomes one second more and 500,000 ns.
void advance(timespec& t, long ns) {
  t.tv_nsec += ns;
  while (t.tv_nsec >= 1'000'000'000L) {
    t.tv_nsec -= 1'000'000'000L;
    ++t.tv_sec;
  }
}

}  // namespace

// Sleeps to an absolute time, so neither an interrupted sleep nor the work between calls makes the
// rate drift.
void await_period(timespec& next, long period_ns) {
  advance(next, period_ns);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {}
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // More than a whole period late, the schedule restarts from now and the missed periods are
  // skipped. At 1000 Hz, waking 5 ms late gives no burst of five reports.
  if ((now.tv_sec - next.tv_sec) * 1'000'000'000L + (now.tv_nsec - next.tv_nsec) > period_ns) next = now;
}

// Keeps the schedule even when late: overdue ticks return at once until it has caught up, so no
// tick is lost.
void await_tick(timespec& next, long period_ns) {
  advance(next, period_ns);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {}
}

double send_paced(const UhidDevice& device, const std::vector<Bytes>& reports, unsigned rate_hz) {
  // The rate must be at least 1. The first report leaves one period after the start, so 1000
  // reports at 500 Hz take about 2 s and the result is close to 500.
  const long period_ns = 1'000'000'000L / rate_hz;
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  timespec next = start;
  for (const auto& report : reports) {
    await_tick(next, period_ns);
    device.send(report);
  }
  timespec end{};
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  return seconds > 0 ? static_cast<double>(reports.size()) / seconds : 0;
}

ReportDriver::ReportDriver(const UhidDevice& device, unsigned rate_hz) : device_(device), rate_hz_(rate_hz) {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

ReportDriver::~ReportDriver() {
  // The loop sees the stop at its next turn, after at most about a period, or 20 ms at rate 0. It
  // also releases a wait_periods still waiting.
  thread_.request_stop();
  sent_.notify_all();
}

void ReportDriver::set(const Bytes& report) {
  std::lock_guard lock(mutex_);
  main_ = report;
  // At rate 0 the report goes out here, on the caller's thread, and counts as a period. Otherwise
  // it waits for the next period, and a second set before then replaces it unsent.
  if (rate_hz_ == 0) {
    device_.send(main_);
    change_sent_ = std::chrono::steady_clock::now();
    ++periods_;
    sent_.notify_all();
    return;
  }
  main_changed_ = true;
}

void ReportDriver::also_send(const Bytes& report, unsigned every) {
  std::lock_guard lock(mutex_);
  extra_ = report;
  extra_every_ = every;
}

void ReportDriver::wait_periods(std::uint64_t n) {
  std::unique_lock lock(mutex_);
  const auto until = periods_ + n;
  // Returns early when the driver is stopped, so reaching n is not certain then.
  sent_.wait(lock, thread_.get_stop_token(), [&] { return periods_ >= until; });
}

std::chrono::steady_clock::time_point ReportDriver::last_change_sent() const {
  std::lock_guard lock(mutex_);
  return change_sent_;
}

void ReportDriver::run(std::stop_token stop) {
  if (rate_hz_ == 0) {
    // Nothing to send by itself: only answer the kernel's requests.
    while (!stop.stop_requested()) {
      device_.serve_requests();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return;
  }
  const long period_ns = 1'000'000'000L / rate_hz_;
  timespec next{};
  ::clock_gettime(CLOCK_MONOTONIC, &next);
  while (!stop.stop_requested()) {
    await_period(next, period_ns);
    device_.serve_requests();
    std::lock_guard lock(mutex_);
    if (!main_.empty()) {
      device_.send(main_);
      // Stamped at the first send of a newly set report; repeats leave the time alone.
      if (main_changed_) change_sent_ = std::chrono::steady_clock::now();
      main_changed_ = false;
    }
    ++periods_;
    // With extra_every_ at 4 the extra report follows the main one in periods 4, 8 and 12. Periods
    // count even while no main report is set.
    if (extra_every_ != 0 && periods_ % extra_every_ == 0) device_.send(extra_);
    sent_.notify_all();
  }
}

}  // namespace vm
