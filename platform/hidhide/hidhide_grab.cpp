// Hiding on Linux: while HidHide's flag is on, this process holds an exclusive grab of the input
// event nodes of every blacklisted device, which keeps evdev and joystick readers (games, SDL)
// from seeing its input. hidraw readers are not affected, which is how this program itself keeps
// reading the device.
//
// What to grab is decided by plan_grabs (grab_plan.hpp) over what sysfs says now; this file reads
// sysfs, holds the descriptors and watches the device folders. A device that goes and comes back
// with its identity (a USB reset, a hub, a resume) is grabbed again as soon as its nodes are
// there, and a removed device's grab is let go, without waiting for the next HidHide call.
#include "grab_plan.hpp"

#include "platform/hidhide.hpp"
#include "platform/hidraw.hpp"
#include "platform/paths.hpp"
#include "platform/user_file.hpp"
#include "platform/utf16.hpp"

#include "shell/log.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace platform::hidhide {
namespace {

namespace fs = std::filesystem;

constexpr shell::log::Target kLog{"platform::hidhide"};

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// "13:85" (a sysfs `dev` file) as a device number; none for anything else.
std::optional<dev_t> device_number(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  unsigned major_number = 0, minor_number = 0;
  const char* end = text.data() + text.size();
  const auto major_read = std::from_chars(text.data(), text.data() + colon, major_number);
  const auto minor_read = std::from_chars(text.data() + colon + 1, end, minor_number);
  if (major_read.ec != std::errc() || major_read.ptr != text.data() + colon || minor_read.ec != std::errc() ||
      minor_read.ptr != end)
    return std::nullopt;
  return makedev(major_number, minor_number);
}

// The event nodes that sysfs lists for the device at a hidraw node, with their numbers.
std::vector<EventNode> event_nodes_of(std::string_view hidraw_node) {
  constexpr std::string_view kPrefix = "/dev/hidraw";
  if (!hidraw_node.starts_with(kPrefix) || !all_digits(hidraw_node.substr(kPrefix.size()))) return {};
  const fs::path root = platform::paths::system_root();
  const fs::path inputs = root / "sys/class/hidraw" / std::string(hidraw_node.substr(5)) / "device" / "input";
  std::vector<EventNode> nodes;
  std::error_code ec;
  for (fs::directory_iterator input(inputs, ec), end; !ec && input != end; input.increment(ec)) {
    std::error_code inner;
    for (fs::directory_iterator event(input->path(), inner), done; !inner && event != done; event.increment(inner)) {
      const std::string name = event->path().filename().string();
      if (!name.starts_with("event") || !all_digits(std::string_view(name).substr(5))) continue;
      if (const auto number = device_number(event->path() / "dev"))
        nodes.push_back({root / "dev/input" / name, *number});
    }
  }
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

std::vector<PresentDevice> present_devices() {
  std::vector<PresentDevice> present;
  for (const auto& node : hidraw::nodes())
    if (auto entry = instance_path_of(node)) present.push_back({node, std::move(*entry), event_nodes_of(node)});
  return present;
}

// Whether a descriptor still reaches its device: an event node goes to the next device plugged
// in once its device is gone, and the descriptor of the gone one answers ENODEV.
bool still_held(int fd) {
  int version = 0;
  return ::ioctl(fd, EVIOCGVERSION, &version) == 0 || errno != ENODEV;
}

// Opens and grabs a target's node, once the node's file is the device number sysfs gave and the
// hidraw device is still the one listed: between the look at sysfs and the open, the device may
// have gone and another taken its numbers.
std::expected<FileDescriptor, std::string> grab(const GrabTarget& target) {
  FileDescriptor fd(::open(target.event.node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(std::string(std::strerror(errno)));
  struct stat file {};
  const bool same_node = ::fstat(fd.get(), &file) == 0 && S_ISCHR(file.st_mode) && file.st_rdev == target.event.number;
  const auto entry = instance_path_of(target.hidraw);
  const auto events = event_nodes_of(target.hidraw);
  if (!same_node || !entry || *entry != target.entry || std::ranges::find(events, target.event) == events.end())
    return std::unexpected(std::string("the node is not the listed device's"));
  if (::ioctl(fd.get(), EVIOCGRAB, 1) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return fd;
}

// Watches the folders where device nodes come and go (dev and dev/input under the system root)
// while a device is to be hidden. The thread sleeps in poll() until a hidraw or event node is
// made, removed or given its permissions, then runs `on_change`; it ends with the process.
class NodeWatch {
 public:
  NodeWatch() = default;
  NodeWatch(const NodeWatch&) = delete;
  NodeWatch& operator=(const NodeWatch&) = delete;
  ~NodeWatch() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
  }

  // Watches `root`'s folders, starting the thread the first time. Called under the grabs' lock.
  void arm(const fs::path& root, std::function<void()> on_change) {
    if (!thread_.joinable()) {
      inotify_ = FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
      wake_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC));
      if (!inotify_ || !wake_) {
        kLog.info("Cannot watch for input nodes: {}", std::strerror(errno));
        return;
      }
      thread_ = std::jthread([this, run = std::move(on_change)](std::stop_token stop) { watch(stop, run); });
    }
    if (root != root_) disarm();
    root_ = root;
    // Adding a watch that exists changes nothing; dev/input may only come with the first device.
    constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM;
    if (dev_ < 0) dev_ = ::inotify_add_watch(inotify_.get(), (root / "dev").c_str(), kEvents | IN_ONLYDIR);
    if (input_ < 0) input_ = ::inotify_add_watch(inotify_.get(), (root / "dev/input").c_str(), kEvents | IN_ONLYDIR);
  }

  // No device is to be hidden: nothing wakes the thread.
  void disarm() {
    for (int* watch : {&dev_, &input_}) {
      if (*watch >= 0) ::inotify_rm_watch(inotify_.get(), *watch);
      *watch = -1;
    }
  }

  const fs::path& root() const { return root_; }

 private:
  static bool is_device_node(std::string_view name) {
    return name == "input" || name.starts_with("hidraw") || name.starts_with("event");
  }

  void watch(const std::stop_token& stop, const std::function<void()>& on_change) {
    alignas(inotify_event) char buffer[4096];
    while (!stop.stop_requested()) {
      pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      bool changed = false;
      for (ssize_t n; (n = ::read(inotify_.get(), buffer, sizeof buffer)) > 0;) {
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
          changed |= (event->mask & IN_Q_OVERFLOW) != 0 || is_device_node(name);
          at += sizeof(inotify_event) + event->len;
        }
      }
      if (changed) on_change();
    }
  }

  FileDescriptor inotify_, wake_;
  fs::path root_;
  int dev_ = -1, input_ = -1;  // watch descriptors; guarded by the grabs' lock
  std::jthread thread_;
};

// A grab this process holds: its descriptor, and the device number it was taken on.
struct Held {
  FileDescriptor fd;
  dev_t number = 0;
};

// The grabs this process holds, by event node, and what they follow. `mutex` guards every field;
// the watch's thread takes it for each pass. The watch is the last member, so that its thread
// ends before the rest goes.
struct Grabs {
  std::mutex mutex;
  std::map<fs::path, Held> held;
  std::set<fs::path> failed;  // nodes whose grab failed, so that the failure is logged once
  bool active = false;        // the flag and the blacklist of the last call
  std::vector<std::string> blacklist;
  NodeWatch watch;
};

Grabs& grabs();

void release(const fs::path& node, Held& held) {
  ::ioctl(held.fd.get(), EVIOCGRAB, 0);
  held.fd = FileDescriptor();
  kLog.info("Released input grab of {}", node.string());
}

// One pass over what is present, under the grabs' lock.
void reconcile_locked(Grabs& state) {
  const bool hiding = state.active && !state.blacklist.empty();
  std::vector<HeldGrab> held;
  for (const auto& [node, grab] : state.held) held.push_back({{node, grab.number}, still_held(grab.fd.get())});
  const GrabPlan plan =
      plan_grabs(state.active, state.blacklist, hiding ? present_devices() : std::vector<PresentDevice>{}, held);
  for (const EventNode& event : plan.release) {
    if (const auto it = state.held.find(event.node); it != state.held.end()) {
      release(it->first, it->second);
      state.held.erase(it);
    }
  }
  std::erase_if(state.failed, [&](const fs::path& node) {
    return std::ranges::none_of(plan.take, [&](const GrabTarget& t) { return t.event.node == node; });
  });
  for (const GrabTarget& target : plan.take) {
    auto fd = grab(target);
    if (fd) {
      state.held.insert_or_assign(target.event.node, Held{std::move(*fd), target.event.number});
      state.failed.erase(target.event.node);
      kLog.info("Grabbed input node {}", target.event.node.string());
    } else if (state.failed.insert(target.event.node).second) {
      kLog.info("Cannot grab input node {}: {}", target.event.node.string(), fd.error());
    }
  }
  if (!hiding) {
    state.watch.disarm();
    return;
  }
  state.watch.arm(paths::system_root(), [] {
    Grabs& current = grabs();
    std::lock_guard lock(current.mutex);
    // The nodes of another root than the one watched are another machine's (a test's fixture
    // folder, set up since).
    if (current.watch.root() == paths::system_root()) reconcile_locked(current);
  });
}

Grabs& grabs() {
  static Grabs instance;
  return instance;
}

}  // namespace

std::optional<std::string> instance_path_of(std::string_view hid_path) {
  const auto identity = hidraw::identity(hid_path);
  if (!identity) return std::nullopt;
  return hidraw::instance_path(*identity);
}

std::vector<std::string> absent_entries(const std::vector<std::string>& blacklist) {
  std::vector<std::string> present;
  for (const auto& node : hidraw::nodes())
    if (auto entry = instance_path_of(node)) present.push_back(std::move(*entry));
  std::vector<std::string> absent;
  for (const auto& entry : blacklist) {
    const bool gone = hidraw::is_node(entry) || (hidraw::is_instance_path(entry) &&
                                                 std::none_of(present.begin(), present.end(), [&](const auto& p) {
                                                   return equal_ignoring_ascii_case(entry, p);
                                                 }));
    if (gone) absent.push_back(entry);
  }
  return absent;
}

std::vector<fs::path> input_nodes_of(std::string_view hidraw_node) {
  std::vector<fs::path> nodes;
  for (EventNode& event : event_nodes_of(hidraw_node)) nodes.push_back(std::move(event.node));
  return nodes;
}

void reconcile_grabs(bool active, const std::vector<std::string>& blacklist) {
  Grabs& state = grabs();
  std::lock_guard lock(state.mutex);
  state.active = active;
  state.blacklist = blacklist;
  reconcile_locked(state);
}

}  // namespace platform::hidhide
