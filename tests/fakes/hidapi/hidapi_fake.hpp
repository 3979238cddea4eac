// A scripted stand-in of hidapi's C functions for the tests: they link `hidapi_fake` instead of
// the real library. Devices are plugged and unplugged by the test and send reports on a timeline;
// reads see them as Linux's hidraw backend of hidapi 0.13.1 does:
//
//   - Each open handle has its own queue of reports, as each open hidraw descriptor has: a
//     report the device sends goes into the queue of every handle open at that moment (none
//     while the device is not open), and a read takes the oldest one. The kernel's ring has 64
//     slots and keeps one empty, so 63 reports wait at most; a report sent to a full queue is
//     dropped, the old ones stay. A reader slower than the device therefore reads old reports.
//   - A read of a removed device fails with -1 and hid_error gives hidapi's own text,
//     "hid_read_timeout: unexpected poll error (device disconnected)", even while reports wait
//     in its queue (the poll reports the hang-up first). A read that waits its whole time-out
//     returns 0; hid_error gives "Success" after a call that did not fail.
//   - hid_get_device_info gives the record of the device a handle was opened on, also when another
//     device took its path since; none once that device is gone.
//   - Opening a path that is not there fails with "Failed to open a device with path '<path>':
//     No such file or directory"; an enumeration without devices gives NULL.
//
// Time is real: a step of a timeline is sent `after` its delay, counted from the moment the
// previous step was sent or taken (or from when the script was set).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hidapi_fake {

struct DeviceSpec {
  std::string path;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::wstring> serial_number;
  std::optional<std::wstring> manufacturer;
  std::optional<std::wstring> product;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  int interface_number = -1;
};

struct Step {
  enum class Kind { report, timeout, error, unplug };
  Kind kind = Kind::timeout;
  std::vector<std::uint8_t> bytes;  // report
  std::string message;              // error
  std::chrono::milliseconds after{0};
  // A report longer than the caller's buffer is cut to it, as the kernel does; with
  // `claimed_length` the read instead returns that many bytes (a misbehaving library).
  std::optional<int> claimed_length;
};

// The device sends the report (into the queue of every open handle).
Step report(std::vector<std::uint8_t> bytes, std::chrono::milliseconds after = std::chrono::milliseconds(0));
// Once the queue is empty, the next read waits its whole time-out and returns 0.
Step timeout();
// Once the queue is empty, the next read fails with -1 and hid_error gives `message` (a
// library's failure other than a removed device).
Step error(std::string message, std::chrono::milliseconds after = std::chrono::milliseconds(0));
// The device is removed: every read of a handle opened on it fails from then on, the path is no
// longer enumerated and cannot be opened.
Step unplug(std::chrono::milliseconds after = std::chrono::milliseconds(0));

// hidapi 0.13.1's text for a read of a removed device.
inline constexpr const char* kDisconnectedMessage = "hid_read_timeout: unexpected poll error (device disconnected)";
// The kernel's hidraw ring: 64 slots, one kept empty.
inline constexpr std::size_t kQueuedReports = 63;

// Forgets every device, script, failure and counter. Open handles left by a test stay valid
// (their device reads as removed) so that nothing dangles.
void reset();

// Plugging a path that was unplugged makes it a new device: handles opened before the unplug
// stay dead, as a removed hidraw node's descriptor does.
void plug(DeviceSpec device);
void unplug(const std::string& path);
// Appends steps to the path's timeline. The reports go to every handle open when they are sent;
// the time-outs and errors are taken by the first read that finds its queue empty.
void script(const std::string& path, std::vector<Step> steps);
// Once the timeline is empty, every read that waits gets the next report of this cycle at once,
// round and round, and a read that does not wait (time-out 0) finds none: a device whose next
// report is always there just as the reader looks, never a backlog. Empty: silent again.
void repeat(const std::string& path, std::vector<std::vector<std::uint8_t>> cycle);
// Once the timeline is empty, the device sends `report` every `interval`, the first one at once,
// into the queues as above. Setting it again (or a script) first sends, with the old report, what
// was due until now, then changes the report and the rate, counted from now; an empty report makes
// the device silent. Replaces a `repeat` cycle.
void every(const std::string& path, std::vector<std::uint8_t> report, std::chrono::milliseconds interval);
// The device sends `report` once, now: a device that reports only when its input changes.
void send(const std::string& path, std::vector<std::uint8_t> report);
// While held, a read of the path's device that has taken a report does not return until it is let
// go: a reader whose thread the system stopped between the kernel's wake-up and the read's return.
void hold_reads(const std::string& path);
void release_reads(const std::string& path);
// Waits until a held read has taken its report; false on time-out.
bool wait_held_read(const std::string& path, std::chrono::milliseconds limit);
// Waits until every scripted step of the path was sent or taken; false on time-out.
bool wait_consumed(const std::string& path, std::chrono::milliseconds limit);
// Reports waiting in the queues of the path's open handles, the fullest one's count.
std::size_t queued(const std::string& path);

// Failures to inject. An empty optional clears one.
void fail_init(bool fail);
void fail_enumeration(bool fail);  // hid_enumerate returns NULL
// hid_open_path fails as the system's open does with this errno text ("Permission denied").
void fail_open(const std::string& path, std::optional<std::string> errno_text);
void fail_set_blocking(const std::string& path, std::optional<std::string> message);
// hid_error gives no message (NULL) for failures of this path, as other back-ends may.
void silent_errors(const std::string& path, bool silent);

// Called at the start of hid_init, hid_enumerate, hid_open_path and hid_read_timeout, with no
// lock of the stand-in held (the device script of libhidapi_scripted.so looks at its file there).
using CallHook = void (*)();
void before_each_call(CallHook hook);

struct Counters {
  int init_calls = 0;
  int enumerations = 0;
  int live_enumerations = 0;  // returned lists not yet freed
  int opens = 0;
  int closes = 0;
  int open_handles = 0;
  int reads = 0;
  int dropped_reports = 0;          // sent to a full queue
  std::vector<int> blocking_modes;  // every hid_set_nonblocking argument, in order
  std::vector<int> read_timeouts;   // hid_read_timeout's time-outs, in order (the first 4096)
};
Counters counters();

}  // namespace hidapi_fake
