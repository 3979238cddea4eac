// A scripted stand-in of hidapi's C functions for the tests: they link `hidapi_fake` instead of
// the real library. Devices are plugged and unplugged by the test; each path has a timeline of
// read steps (reports, time-outs, failures, an unplug mid-read) that its reads consume in order.
//
// Time is real: a step becomes readable `after` its delay, counted from the moment the previous
// step of that path was consumed (or from when the script was set). A read waits for the next
// step at most its own time-out; a read with nothing due returns 0 after that time-out, as a
// silent device does.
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
  std::string message;              // error, unplug
  std::chrono::milliseconds after{0};
  // A report longer than the caller's buffer is cut to it, as the kernel does; with
  // `claimed_length` the read instead returns that many bytes (a misbehaving library).
  std::optional<int> claimed_length;
};

Step report(std::vector<std::uint8_t> bytes, std::chrono::milliseconds after = std::chrono::milliseconds(0));
// The read waits its whole time-out and returns 0.
Step timeout();
// The read fails with -1; hid_error gives `message`.
Step error(std::string message, std::chrono::milliseconds after = std::chrono::milliseconds(0));
// The device vanishes while the read waits: this read and every later one fail, the path is no
// longer enumerated and cannot be opened.
Step unplug(std::chrono::milliseconds after = std::chrono::milliseconds(0));

inline constexpr const char* kUnplugMessage = "No such device";

// Forgets every device, script, failure and counter. Open handles left by a test stay valid
// (their device reads as unplugged) so that nothing dangles.
void reset();

// Plugging a path that was unplugged makes it a new device: handles opened before the unplug
// stay dead, as a removed hidraw node's descriptor does.
void plug(DeviceSpec device);
void unplug(const std::string& path);
// Appends steps to the path's timeline, shared by every handle opened on that path.
void script(const std::string& path, std::vector<Step> steps);
// Once the timeline is empty, every read of the path returns at once the next report of this
// cycle, round and round (a device that reports faster than it is read). Empty: silent again.
void repeat(const std::string& path, std::vector<std::vector<std::uint8_t>> cycle);
// Once the timeline is empty, the path sends `report` every `interval`: a read returns it as soon
// as `interval` has passed since the last one it returned (at once the first time) and waits for
// it otherwise, as a device with a fixed report rate does. A reader slower than the rate gets the
// report at once and builds no backlog. Setting it again changes the report and the rate, counted
// from the last report returned; an empty report makes the path silent. Replaces a `repeat` cycle.
void every(const std::string& path, std::vector<std::uint8_t> report, std::chrono::milliseconds interval);
// Waits until every scripted step of the path was consumed; false on time-out.
bool wait_consumed(const std::string& path, std::chrono::milliseconds limit);

// Failures to inject. An empty optional clears one.
void fail_init(bool fail);
void fail_enumeration(bool fail);  // hid_enumerate returns NULL
void fail_open(const std::string& path, std::optional<std::string> message);
void fail_set_blocking(const std::string& path, std::optional<std::string> message);
// hid_error gives no message (NULL) for failures of this path.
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
  std::vector<int> blocking_modes;  // every hid_set_nonblocking argument, in order
  std::vector<int> read_timeouts;   // hid_read_timeout's time-outs, in order (the first 4096)
};
Counters counters();

}  // namespace hidapi_fake
