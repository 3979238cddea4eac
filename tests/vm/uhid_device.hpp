// HID devices made through /dev/uhid from their report descriptors, as a USB device would
// present itself to the kernel: hidraw, hid-generic's evdev node and joydev follow.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <expected>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vm {

using Bytes = std::vector<std::uint8_t>;

struct DeviceSpec {
  std::string name;    // the product string games and hidapi see
  std::string serial;  // HID_UNIQ: tells two devices of one kind apart, unless they share it
  std::string phys;    // HID_PHYS, where the device is plugged; empty: "vm-uhid/" and the serial
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  Bytes descriptor;
};

// One uhid device; destroyed (unplugged) when dropped.
class UhidDevice {
 public:
  static std::expected<UhidDevice, std::string> create(const DeviceSpec& spec);
  UhidDevice(UhidDevice&& other) noexcept;
  UhidDevice& operator=(UhidDevice&& other) noexcept;
  ~UhidDevice();

  // One input report, as the device would send it on its interrupt endpoint (the report id
  // first when the descriptor declares ids).
  bool send(std::span<const std::uint8_t> report) const;
  // Answers what the kernel asked of the device (reports it wants read back): no feature or
  // input report is readable, as on many game devices. Returns at once when nothing waits.
  void serve_requests() const;
  // The device's hidraw node, once the kernel has made it ("/dev/hidrawN"); empty on time-out.
  std::string wait_for_hidraw(std::chrono::milliseconds limit) const;
  const DeviceSpec& spec() const { return spec_; }
  std::string phys() const { return spec_.phys.empty() ? "vm-uhid/" + spec_.serial : spec_.phys; }

 private:
  UhidDevice(int fd, DeviceSpec spec) : fd_(fd), spec_(std::move(spec)) {}
  int fd_ = -1;
  DeviceSpec spec_;
};

// A firmware's clock: sleeps until the period after `next` begins and moves `next` there. A device
// never sends the periods it missed while the machine was busy (a USB device sends at most one
// report a frame): late by more than a period, it goes on from now, so no burst that a real device
// could not send fills the kernel's queue.
void await_period(timespec& next, long period_ns);

// A device's clock held by absolute time: sleeps until the period after `next` begins and moves
// `next` there; a period already past returns at once. A real device's reports reach the kernel on
// time however busy the machine's processors are (the USB controller polls in hardware); an
// emulated one's thread is stopped now and then by the host, and sends what fell due meanwhile at
// once, so that its rate over any stretch is the one it was given.
void await_tick(timespec& next, long period_ns);

// Sends `reports` one after another at `rate_hz` by absolute time (await_tick) and returns after
// the last: a device that reports while its input moves and falls silent when it stops. Gives the
// rate held, in reports a second.
double send_paced(const UhidDevice& device, const std::vector<Bytes>& reports, unsigned rate_hz);

// Sends a device's reports as its firmware does: every report of `cycle` in turn at `rate_hz`
// (continuous devices), or each change once (devices that report only on change, rate 0). The
// reports can change at any time; each change is sent from the next period on.
class ReportDriver {
 public:
  ReportDriver(const UhidDevice& device, unsigned rate_hz);
  ~ReportDriver();

  // The report of report id `id` (its first byte, or 0 for a device without ids) becomes
  // `report`. On a device that reports on change it is sent at once.
  void set(const Bytes& report);
  // A second report id sent every `every` periods besides the main one (force-feedback state,
  // battery): on a continuous device only.
  void also_send(const Bytes& report, unsigned every);
  // Periods sent so far; waits until at least `n` more were sent after this call.
  void wait_periods(std::uint64_t n);
  // When the report last changed was first sent (for the benchmarks' lag).
  std::chrono::steady_clock::time_point last_change_sent() const;

 private:
  void run(std::stop_token stop);

  const UhidDevice& device_;
  const unsigned rate_hz_;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable_any sent_;
  Bytes main_;
  bool main_changed_ = false;
  Bytes extra_;
  unsigned extra_every_ = 0;
  std::uint64_t periods_ = 0;
  std::chrono::steady_clock::time_point change_sent_{};
  std::jthread thread_;
};

}  // namespace vm
