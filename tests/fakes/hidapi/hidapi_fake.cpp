// The hidapi C functions over a scripted, in-process device table (see hidapi_fake.hpp).
#include "hidapi_fake.hpp"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kRecordedTimeouts = 4096;

struct FakeDevice {
  hidapi_fake::DeviceSpec spec;
  bool plugged = true;
  std::deque<hidapi_fake::Step> timeline;
  Clock::time_point last_consumed = Clock::now();
  std::optional<std::string> open_failure;
  std::optional<std::string> blocking_failure;
  bool silent_errors = false;
  std::vector<std::vector<std::uint8_t>> cycle;
  std::size_t cycle_next = 0;
  std::vector<std::uint8_t> periodic;  // sent every `interval` once the timeline is empty
  std::chrono::milliseconds interval{0};
  std::optional<Clock::time_point> periodic_sent;  // when a read last returned it
  // Set afresh by each plug of an unplugged path; a handle of another generation reads as
  // unplugged.
  unsigned generation = 0;
};

struct World {
  std::mutex mutex;                 // guards everything below
  std::condition_variable changed;  // scripts, plugs and consumed steps
  std::vector<FakeDevice> devices;  // in plug order, which is the enumeration order
  bool fail_init = false;
  bool fail_enumeration = false;
  std::optional<std::wstring> global_error;
  hidapi_fake::Counters counters;
  unsigned last_generation = 0;  // never reset, so no handle outlives its device across a reset
};

std::atomic<hidapi_fake::CallHook> call_hook{nullptr};

void run_call_hook() {
  if (auto hook = call_hook.load()) hook();
}

World& world() {
  static World w;
  return w;
}

FakeDevice* find(World& w, const std::string& path) {
  for (auto& d : w.devices)
    if (d.spec.path == path) return &d;
  return nullptr;
}

FakeDevice& find_or_add(World& w, const std::string& path) {
  if (auto* d = find(w, path)) return *d;
  FakeDevice d;
  d.spec.path = path;
  d.plugged = false;
  w.devices.push_back(std::move(d));
  return w.devices.back();
}

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

wchar_t* dup_wide(const std::optional<std::wstring>& s) {
  if (!s) return nullptr;
  auto* out = static_cast<wchar_t*>(std::malloc((s->size() + 1) * sizeof(wchar_t)));
  std::wmemcpy(out, s->c_str(), s->size() + 1);
  return out;
}

}  // namespace

struct hid_device_ {
  std::string path;
  unsigned generation = 0;
  std::optional<std::wstring> error;
};

namespace hidapi_fake {

Step report(std::vector<std::uint8_t> bytes, std::chrono::milliseconds after) {
  Step s;
  s.kind = Step::Kind::report;
  s.bytes = std::move(bytes);
  s.after = after;
  return s;
}

Step timeout() { return Step{}; }

Step error(std::string message, std::chrono::milliseconds after) {
  Step s;
  s.kind = Step::Kind::error;
  s.message = std::move(message);
  s.after = after;
  return s;
}

Step unplug(std::chrono::milliseconds after) {
  Step s;
  s.kind = Step::Kind::unplug;
  s.message = kUnplugMessage;
  s.after = after;
  return s;
}

void reset() {
  auto& w = world();
  std::lock_guard lock(w.mutex);
  w.devices.clear();
  w.fail_init = false;
  w.fail_enumeration = false;
  w.global_error.reset();
  const int open_handles = w.counters.open_handles;
  const int live = w.counters.live_enumerations;
  w.counters = Counters{};
  w.counters.open_handles = open_handles;
  w.counters.live_enumerations = live;
  w.changed.notify_all();
}

void plug(DeviceSpec device) {
  auto& w = world();
  std::lock_guard lock(w.mutex);
  auto& d = find_or_add(w, device.path);
  if (!d.plugged) d.generation = ++w.last_generation;
  d.spec = std::move(device);
  d.plugged = true;
  w.changed.notify_all();
}

void unplug(const std::string& path) {
  auto& w = world();
  std::lock_guard lock(w.mutex);
  if (auto* d = find(w, path)) d->plugged = false;
  w.changed.notify_all();
}

void script(const std::string& path, std::vector<Step> steps) {
  auto& w = world();
  std::lock_guard lock(w.mutex);
  auto& d = find_or_add(w, path);
  if (d.timeline.empty()) d.last_consumed = Clock::now();
  for (auto& s : steps) d.timeline.push_back(std::move(s));
  w.changed.notify_all();
}

void repeat(const std::string& path, std::vector<std::vector<std::uint8_t>> cycle) {
  auto& w = world();
  std::lock_guard lock(w.mutex);
  auto& d = find_or_add(w, path);
  d.cycle = std::move(cycle);
  d.cycle_next = 0;
  d.periodic.clear();
  w.changed.notify_all();
}

void every(const std::string& path, std::vector<std::uint8_t> report, std::chrono::milliseconds interval) {
  auto& w = world();
  std::lock_guard lock(w.mutex);
  auto& d = find_or_add(w, path);
  if (d.periodic.empty()) d.periodic_sent.reset();
  d.periodic = std::move(report);
  d.interval = interval;
  d.cycle.clear();
  w.changed.notify_all();
}

bool wait_consumed(const std::string& path, std::chrono::milliseconds limit) {
  auto& w = world();
  std::unique_lock lock(w.mutex);
  return w.changed.wait_for(lock, limit, [&] {
    auto* d = find(w, path);
    return !d || d->timeline.empty();
  });
}

void fail_init(bool fail) {
  std::lock_guard lock(world().mutex);
  world().fail_init = fail;
}

void fail_enumeration(bool fail) {
  std::lock_guard lock(world().mutex);
  world().fail_enumeration = fail;
}

void fail_open(const std::string& path, std::optional<std::string> message) {
  std::lock_guard lock(world().mutex);
  find_or_add(world(), path).open_failure = std::move(message);
}

void fail_set_blocking(const std::string& path, std::optional<std::string> message) {
  std::lock_guard lock(world().mutex);
  find_or_add(world(), path).blocking_failure = std::move(message);
}

void silent_errors(const std::string& path, bool silent) {
  std::lock_guard lock(world().mutex);
  find_or_add(world(), path).silent_errors = silent;
}

void before_each_call(CallHook hook) { call_hook.store(hook); }

Counters counters() {
  std::lock_guard lock(world().mutex);
  return world().counters;
}

}  // namespace hidapi_fake

// ---- the C functions ------------------------------------------------------------------------

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void) {
  run_call_hook();
  auto& w = world();
  std::lock_guard lock(w.mutex);
  ++w.counters.init_calls;
  return w.fail_init ? -1 : 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void) { return 0; }

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
  run_call_hook();
  auto& w = world();
  std::lock_guard lock(w.mutex);
  ++w.counters.enumerations;
  if (w.fail_enumeration) return nullptr;
  hid_device_info* head = nullptr;
  hid_device_info** tail = &head;
  for (const auto& d : w.devices) {
    if (!d.plugged) continue;
    if (vendor_id != 0 && d.spec.vendor_id != vendor_id) continue;
    if (product_id != 0 && d.spec.product_id != product_id) continue;
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    info->path = strdup(d.spec.path.c_str());
    info->vendor_id = d.spec.vendor_id;
    info->product_id = d.spec.product_id;
    info->serial_number = dup_wide(d.spec.serial_number);
    info->manufacturer_string = dup_wide(d.spec.manufacturer);
    info->product_string = dup_wide(d.spec.product);
    info->usage_page = d.spec.usage_page;
    info->usage = d.spec.usage;
    info->interface_number = d.spec.interface_number;
    *tail = info;
    tail = &info->next;
  }
  if (head) ++w.counters.live_enumerations;
  return head;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
  if (!devs) return;
  {
    std::lock_guard lock(world().mutex);
    --world().counters.live_enumerations;
  }
  while (devs) {
    auto* next = devs->next;
    std::free(devs->path);
    std::free(devs->serial_number);
    std::free(devs->manufacturer_string);
    std::free(devs->product_string);
    std::free(devs);
    devs = next;
  }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path) {
  run_call_hook();
  auto& w = world();
  std::lock_guard lock(w.mutex);
  auto* d = find(w, path);
  if (!d || !d->plugged || d->open_failure) {
    const bool silent = d && d->silent_errors;
    if (silent)
      w.global_error.reset();
    else
      w.global_error = widen(d && d->open_failure ? *d->open_failure : "No such file or directory");
    return nullptr;
  }
  ++w.counters.opens;
  ++w.counters.open_handles;
  return new hid_device_{path, d->generation, std::nullopt};
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock) {
  auto& w = world();
  std::lock_guard lock(w.mutex);
  w.counters.blocking_modes.push_back(nonblock);
  auto* d = find(w, dev->path);
  if (d && d->blocking_failure) {
    if (d->silent_errors)
      dev->error.reset();
    else
      dev->error = widen(*d->blocking_failure);
    return -1;
  }
  return 0;
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                                 int milliseconds) {
  run_call_hook();
  auto& w = world();
  std::unique_lock lock(w.mutex);
  ++w.counters.reads;
  // Kept for the first reads only, so that a long benchmark run neither grows nor allocates.
  if (w.counters.read_timeouts.size() < kRecordedTimeouts) w.counters.read_timeouts.push_back(milliseconds);
  const auto deadline =
      milliseconds < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(milliseconds);
  auto fail = [&](FakeDevice* d, const std::string& message) {
    if (d && d->silent_errors)
      dev->error.reset();
    else
      dev->error = widen(message);
    return -1;
  };
  for (;;) {
    auto* d = find(w, dev->path);
    if (!d || !d->plugged || d->generation != dev->generation) return fail(d, hidapi_fake::kUnplugMessage);
    const auto now = Clock::now();
    if (d->timeline.empty() && !d->cycle.empty()) {
      const auto& bytes = d->cycle[d->cycle_next];
      d->cycle_next = (d->cycle_next + 1) % d->cycle.size();
      const auto n = std::min(length, bytes.size());
      std::memcpy(data, bytes.data(), n);
      return static_cast<int>(n);
    }
    if (d->timeline.empty() && !d->periodic.empty()) {
      const auto due = d->periodic_sent ? *d->periodic_sent + d->interval : now;
      if (now >= due) {
        d->periodic_sent = now;
        const auto n = std::min(length, d->periodic.size());
        std::memcpy(data, d->periodic.data(), n);
        return static_cast<int>(n);
      }
      if (now >= deadline) return 0;
      w.changed.wait_until(lock, std::min(due, deadline));
      continue;
    }
    if (d->timeline.empty()) {
      if (now >= deadline) return 0;
      w.changed.wait_until(lock, deadline);
      continue;
    }
    auto& step = d->timeline.front();
    if (step.kind == hidapi_fake::Step::Kind::timeout) {
      d->timeline.pop_front();
      d->last_consumed = now;
      w.changed.notify_all();
      // A silent wait: plugs and scripts do not end it early.
      while (Clock::now() < deadline) w.changed.wait_until(lock, deadline);
      return 0;
    }
    const auto due = d->last_consumed + step.after;
    if (now < due) {
      if (now >= deadline) return 0;
      w.changed.wait_until(lock, std::min(due, deadline));
      continue;
    }
    auto taken = std::move(step);
    d->timeline.pop_front();
    d->last_consumed = now;
    w.changed.notify_all();
    switch (taken.kind) {
      case hidapi_fake::Step::Kind::report: {
        const auto n = std::min(length, taken.bytes.size());
        std::memcpy(data, taken.bytes.data(), n);
        return taken.claimed_length ? *taken.claimed_length : static_cast<int>(n);
      }
      case hidapi_fake::Step::Kind::error: return fail(d, taken.message);
      case hidapi_fake::Step::Kind::unplug: d->plugged = false; return fail(d, taken.message);
      case hidapi_fake::Step::Kind::timeout: break;
    }
    return 0;
  }
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) {
  if (!dev) return;
  {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    ++w.counters.closes;
    --w.counters.open_handles;
  }
  delete dev;
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev) {
  auto& w = world();
  std::lock_guard lock(w.mutex);
  const auto& error = dev ? dev->error : w.global_error;
  return error ? error->c_str() : nullptr;
}

}  // extern "C"
