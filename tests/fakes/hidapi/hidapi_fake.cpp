// The hidapi C functions over a scripted, in-process device table (see hidapi_fake.hpp).
//
// What a device sends is worked out lazily: every call first brings the device up to now
// (`advance`), placing each report that fell due since the last call into the queues of the
// handles that were open then, at the time it fell due, so the order and the drops are those of
// a device that sent them as they came.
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
using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kRecordedTimeouts = 4096;

}  // namespace

// An open handle: what hid_open_path gives. Its queue is its own, as an open hidraw descriptor's.
struct hid_device_ {
  std::string path;
  unsigned generation = 0;
  hidapi_fake::DeviceSpec spec;            // of the device it was opened on
  hid_device_info* info = nullptr;         // hid_get_device_info's, owned, made on first call
  std::optional<std::wstring> error;       // of the last call; none: hid_error gives "Success"
  bool silent_failure = false;             // the last call failed without a message (NULL)
  std::deque<Bytes> queue;                 // at most kQueuedReports
  std::deque<std::optional<int>> claimed;  // per queued report: a length the read claims instead
};

namespace {

struct FakeDevice {
  hidapi_fake::DeviceSpec spec;
  bool plugged = true;
  std::deque<hidapi_fake::Step> timeline;
  Clock::time_point last_step = Clock::now();  // when the previous step was sent or taken
  std::optional<std::string> open_failure;
  std::optional<std::string> blocking_failure;
  bool silent_errors = false;
  bool hold_reads = false;
  int held_reads = 0;  // reads that took a report and wait to be let go
  std::vector<Bytes> cycle;
  std::size_t cycle_next = 0;
  Bytes periodic;  // sent every `interval` once the timeline is empty
  std::chrono::milliseconds interval{0};
  Clock::time_point periodic_next = Clock::now();
  // Set afresh by each plug of an unplugged path; a handle of another generation reads as
  // removed.
  unsigned generation = 0;
  std::vector<hid_device_*> handles;  // open on this generation, in open order
};

struct World {
  std::mutex mutex;                 // guards everything below
  std::condition_variable changed;  // scripts, plugs, sent reports and taken steps
  std::vector<FakeDevice> devices;  // in plug order, which is the enumeration order
  bool fail_init = false;
  bool fail_enumeration = false;
  std::optional<std::wstring> global_error;  // none: hid_error(NULL) gives "Success"
  bool global_silent = false;                // ... or NULL, after a failure without a message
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

// One report sent by the device: into every open handle's queue that has room.
void deliver(World& w, FakeDevice& d, const Bytes& bytes, std::optional<int> claimed = std::nullopt) {
  for (auto* handle : d.handles) {
    if (handle->queue.size() >= hidapi_fake::kQueuedReports) {
      ++w.counters.dropped_reports;
      continue;
    }
    handle->queue.push_back(bytes);
    handle->claimed.push_back(claimed);
  }
}

void remove_device(FakeDevice& d) {
  d.plugged = false;
  d.handles.clear();  // they stay with their owners, and read as removed
}

bool any_room(const FakeDevice& d) {
  return std::any_of(d.handles.begin(), d.handles.end(),
                     [](const hid_device_* h) { return h->queue.size() < hidapi_fake::kQueuedReports; });
}

// Sends what fell due up to `now`: the timeline's reports and unplug, in order, up to the first
// step that a read takes (a time-out or an error); then, once the timeline is empty, the
// periodic report.
void advance(World& w, FakeDevice& d, Clock::time_point now) {
  while (d.plugged && !d.timeline.empty()) {
    auto& step = d.timeline.front();
    if (step.kind == hidapi_fake::Step::Kind::timeout || step.kind == hidapi_fake::Step::Kind::error) return;
    const auto due = d.last_step + step.after;
    if (due > now) return;
    if (step.kind == hidapi_fake::Step::Kind::report) deliver(w, d, step.bytes, step.claimed_length);
    if (step.kind == hidapi_fake::Step::Kind::unplug) remove_device(d);
    d.timeline.pop_front();
    d.last_step = due;
    d.periodic_next = std::max(d.periodic_next, due);
    w.changed.notify_all();
  }
  if (!d.plugged || d.periodic.empty() || d.interval.count() <= 0) return;
  while (d.periodic_next <= now) {
    if (!any_room(d)) {
      // Every queue is full: what falls due until now is dropped whole.
      const auto missed = (now - d.periodic_next) / d.interval + 1;
      w.counters.dropped_reports += static_cast<int>(missed * static_cast<long>(d.handles.size()));
      d.periodic_next += missed * d.interval;
      break;
    }
    deliver(w, d, d.periodic);
    d.periodic_next += d.interval;
  }
  w.changed.notify_all();
}

// When the device next sends something on its own, if it does.
std::optional<Clock::time_point> next_due(const FakeDevice& d) {
  if (!d.plugged) return std::nullopt;
  if (!d.timeline.empty()) return d.last_step + d.timeline.front().after;
  if (!d.periodic.empty() && d.interval.count() > 0) return d.periodic_next;
  return std::nullopt;
}

}  // namespace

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
  w.global_silent = false;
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
  if (auto* d = find(w, path)) {
    advance(w, *d, Clock::now());
    remove_device(*d);
  }
  w.changed.notify_all();
}

void script(const std::string& path, std::vector<Step> steps) {
  auto& w = world();
  std::lock_guard lock(w.mutex);
  auto& d = find_or_add(w, path);
  const auto now = Clock::now();
  advance(w, d, now);
  if (d.timeline.empty()) d.last_step = now;
  for (auto& s : steps) d.timeline.push_back(std::move(s));
  w.changed.notify_all();
}

void repeat(const std::string& path, std::vector<std::vector<std::uint8_t>> cycle) {
  auto& w = world();
  std::lock_guard lock(w.mutex);
  auto& d = find_or_add(w, path);
  advance(w, d, Clock::now());
  d.cycle = std::move(cycle);
  d.cycle_next = 0;
  d.periodic.clear();
  w.changed.notify_all();
}

void every(const std::string& path, std::vector<std::uint8_t> report, std::chrono::milliseconds interval) {
  auto& w = world();
  std::lock_guard lock(w.mutex);
  auto& d = find_or_add(w, path);
  const auto now = Clock::now();
  advance(w, d, now);
  const bool changed = report != d.periodic || interval != d.interval;
  d.cycle.clear();
  if (interval.count() <= 0 && !report.empty()) {
    // As fast as it is read: the cycle of one report.
    d.cycle.push_back(report);
    d.cycle_next = 0;
    d.periodic.clear();
  } else {
    if (changed) d.periodic_next = now;
    d.periodic = std::move(report);
  }
  d.interval = interval;
  w.changed.notify_all();
}

void send(const std::string& path, std::vector<std::uint8_t> report) {
  auto& w = world();
  std::lock_guard lock(w.mutex);
  auto& d = find_or_add(w, path);
  advance(w, d, Clock::now());
  if (d.plugged) deliver(w, d, report);
  w.changed.notify_all();
}

void hold_reads(const std::string& path) {
  std::lock_guard lock(world().mutex);
  find_or_add(world(), path).hold_reads = true;
}

void release_reads(const std::string& path) {
  auto& w = world();
  std::lock_guard lock(w.mutex);
  find_or_add(w, path).hold_reads = false;
  w.changed.notify_all();
}

bool wait_held_read(const std::string& path, std::chrono::milliseconds limit) {
  auto& w = world();
  std::unique_lock lock(w.mutex);
  return w.changed.wait_for(lock, limit, [&] {
    const auto* d = find(w, path);
    return d && d->held_reads > 0;
  });
}

bool wait_consumed(const std::string& path, std::chrono::milliseconds limit) {
  auto& w = world();
  std::unique_lock lock(w.mutex);
  return w.changed.wait_for(lock, limit, [&] {
    auto* d = find(w, path);
    if (d) advance(w, *d, Clock::now());
    return !d || d->timeline.empty();
  });
}

std::size_t queued(const std::string& path) {
  auto& w = world();
  std::lock_guard lock(w.mutex);
  auto* d = find(w, path);
  if (!d) return 0;
  advance(w, *d, Clock::now());
  std::size_t most = 0;
  for (const auto* h : d->handles) most = std::max(most, h->queue.size());
  return most;
}

void fail_init(bool fail) {
  std::lock_guard lock(world().mutex);
  world().fail_init = fail;
}

void fail_enumeration(bool fail) {
  std::lock_guard lock(world().mutex);
  world().fail_enumeration = fail;
}

void fail_open(const std::string& path, std::optional<std::string> errno_text) {
  std::lock_guard lock(world().mutex);
  find_or_add(world(), path).open_failure = std::move(errno_text);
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

namespace {

hid_device_info* new_info(const hidapi_fake::DeviceSpec& spec) {
  auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
  info->path = strdup(spec.path.c_str());
  info->vendor_id = spec.vendor_id;
  info->product_id = spec.product_id;
  info->serial_number = dup_wide(spec.serial_number);
  info->manufacturer_string = dup_wide(spec.manufacturer);
  info->product_string = dup_wide(spec.product);
  info->usage_page = spec.usage_page;
  info->usage = spec.usage;
  info->interface_number = spec.interface_number;
  return info;
}

void free_info(hid_device_info* info) {
  std::free(info->path);
  std::free(info->serial_number);
  std::free(info->manufacturer_string);
  std::free(info->product_string);
  std::free(info);
}

}  // namespace

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
  run_call_hook();
  auto& w = world();
  std::lock_guard lock(w.mutex);
  ++w.counters.enumerations;
  const auto now = Clock::now();
  for (auto& d : w.devices) advance(w, d, now);  // a device removed by its timeline is not listed
  if (w.fail_enumeration) return nullptr;
  hid_device_info* head = nullptr;
  hid_device_info** tail = &head;
  for (const auto& d : w.devices) {
    if (!d.plugged) continue;
    if (vendor_id != 0 && d.spec.vendor_id != vendor_id) continue;
    if (product_id != 0 && d.spec.product_id != product_id) continue;
    auto* info = new_info(d.spec);
    *tail = info;
    tail = &info->next;
  }
  w.global_silent = false;
  if (head) {
    ++w.counters.live_enumerations;
    w.global_error.reset();
  } else {
    w.global_error = L"No HID devices found in the system.";
  }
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
    free_info(devs);
    devs = next;
  }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path) {
  run_call_hook();
  auto& w = world();
  std::lock_guard lock(w.mutex);
  auto* d = find(w, path);
  if (d) advance(w, *d, Clock::now());  // what was sent before the open is not queued for it
  w.global_error.reset();
  w.global_silent = false;
  if (!d || !d->plugged || d->open_failure) {
    if (d && d->silent_errors)
      w.global_silent = true;
    else
      w.global_error = widen(std::string("Failed to open a device with path '") + path +
                             "': " + (d && d->open_failure ? *d->open_failure : "No such file or directory"));
    return nullptr;
  }
  ++w.counters.opens;
  ++w.counters.open_handles;
  auto* handle = new hid_device_{.path = path, .generation = d->generation, .spec = d->spec};
  d->handles.push_back(handle);
  return handle;
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock) {
  auto& w = world();
  std::lock_guard lock(w.mutex);
  w.counters.blocking_modes.push_back(nonblock);
  auto* d = find(w, dev->path);
  dev->error.reset();
  dev->silent_failure = false;
  if (d && d->blocking_failure) {
    if (d->silent_errors)
      dev->silent_failure = true;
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
  dev->error.reset();
  dev->silent_failure = false;
  // Kept for the first reads only, so that a long benchmark run neither grows nor allocates.
  if (w.counters.read_timeouts.size() < kRecordedTimeouts) w.counters.read_timeouts.push_back(milliseconds);
  const auto deadline =
      milliseconds < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(milliseconds);
  auto fail = [&](const std::string& message) {
    const auto* d = find(w, dev->path);
    if (d && d->silent_errors)
      dev->silent_failure = true;
    else
      dev->error = widen(message);
    return -1;
  };
  auto copy_out = [&](const Bytes& bytes, std::optional<int> claimed) {
    const auto n = std::min(length, bytes.size());
    std::memcpy(data, bytes.data(), n);
    return claimed ? *claimed : static_cast<int>(n);
  };
  for (;;) {
    auto* d = find(w, dev->path);
    const auto now = Clock::now();
    if (d && d->generation == dev->generation) advance(w, *d, now);
    // The poll reports the hang-up before any queued report.
    if (!d || !d->plugged || d->generation != dev->generation) return fail(hidapi_fake::kDisconnectedMessage);
    if (!dev->queue.empty()) {
      const auto bytes = std::move(dev->queue.front());
      const auto claimed = dev->claimed.front();
      dev->queue.pop_front();
      dev->claimed.pop_front();
      if (d->hold_reads) {
        ++d->held_reads;
        w.changed.notify_all();
        // The device table may grow meanwhile: look the device up again once let go.
        w.changed.wait(lock, [&] {
          auto* held = find(w, dev->path);
          return !held || !held->hold_reads;
        });
        if (auto* held = find(w, dev->path)) --held->held_reads;
      }
      return copy_out(bytes, claimed);
    }
    if (!d->timeline.empty()) {
      auto& step = d->timeline.front();
      const bool taken_by_read =
          step.kind == hidapi_fake::Step::Kind::timeout || step.kind == hidapi_fake::Step::Kind::error;
      if (taken_by_read && d->last_step + step.after <= now) {
        const auto taken = std::move(step);
        d->timeline.pop_front();
        d->last_step = now;
        w.changed.notify_all();
        if (taken.kind == hidapi_fake::Step::Kind::error) return fail(taken.message);
        // A silent wait: plugs and scripts do not end it early.
        while (Clock::now() < deadline) w.changed.wait_until(lock, deadline);
        return 0;
      }
    } else if (!d->cycle.empty() && milliseconds != 0) {
      const auto& bytes = d->cycle[d->cycle_next];
      d->cycle_next = (d->cycle_next + 1) % d->cycle.size();
      return copy_out(bytes, std::nullopt);
    }
    if (now >= deadline) return 0;
    const auto due = next_due(*d);
    w.changed.wait_until(lock, due ? std::min(*due, deadline) : deadline);
  }
}

// The record of the device the handle was opened on, as the library finds it from the open
// descriptor: the same record while the device is there, whatever was plugged in at its path
// since; none once it is gone (the first answer is kept, as the library keeps it).
struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info(hid_device* dev) {
  auto& w = world();
  std::lock_guard lock(w.mutex);
  dev->error.reset();
  dev->silent_failure = false;
  if (dev->info) return dev->info;
  const auto* d = find(w, dev->path);
  if (!d || !d->plugged || d->generation != dev->generation) {
    dev->error = L"Couldn't create hid_device_info";
    return nullptr;
  }
  dev->info = new_info(dev->spec);
  return dev->info;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) {
  if (!dev) return;
  {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    ++w.counters.closes;
    --w.counters.open_handles;
    for (auto& d : w.devices) std::erase(d.handles, dev);
  }
  if (dev->info) free_info(dev->info);
  delete dev;
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev) {
  auto& w = world();
  std::lock_guard lock(w.mutex);
  if (dev) {
    if (dev->error) return dev->error->c_str();
    return dev->silent_failure ? nullptr : L"Success";
  }
  if (w.global_error) return w.global_error->c_str();
  return w.global_silent ? nullptr : L"Success";
}

}  // extern "C"
