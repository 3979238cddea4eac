// Hiding on Linux: while HidHide's flag is on, this process holds an exclusive grab of the input
// event nodes of every blacklisted device, which keeps evdev and joystick readers (games, SDL)
// from seeing its input. hidraw readers are not affected, which is how this program itself keeps
// reading the device.
#include "platform/hidhide.hpp"
#include "platform/hidraw.hpp"
#include "platform/paths.hpp"
#include "platform/utf16.hpp"

#include "shell/log.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

namespace platform::hidhide {
namespace {

namespace fs = std::filesystem;

constexpr shell::log::Target kLog{"platform::hidhide"};

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The grabs this process holds, by event node. Guarded by `mutex`; the grab file descriptors are
// owned here and closed when the grab is given up.
struct Grabs {
  std::mutex mutex;
  std::map<fs::path, int> held;
  std::set<fs::path> failed;  // nodes whose grab failed, so that the failure is logged once
};

Grabs& grabs() {
  static Grabs instance;
  return instance;
}

void release(int fd) {
  ::ioctl(fd, EVIOCGRAB, 0);
  ::close(fd);
}

// Whether a grab still holds the device it was taken on: an event node goes to the next device
// plugged in once its device is gone, and the descriptor of the gone one answers ENODEV.
bool still_held(int fd) {
  int version = 0;
  return ::ioctl(fd, EVIOCGVERSION, &version) == 0 || errno != ENODEV;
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

std::vector<fs::path> input_nodes_of(std::string_view entry) {
  constexpr std::string_view kPrefix = "/dev/hidraw";
  if (!entry.starts_with(kPrefix) || !all_digits(entry.substr(kPrefix.size()))) return {};
  const fs::path root = platform::paths::system_root();
  const fs::path inputs = root / "sys/class/hidraw" / std::string(entry.substr(5)) / "device" / "input";
  std::vector<fs::path> nodes;
  std::error_code ec;
  for (fs::directory_iterator input(inputs, ec), end; !ec && input != end; input.increment(ec)) {
    std::error_code inner;
    for (fs::directory_iterator event(input->path(), inner), done; !inner && event != done; event.increment(inner)) {
      const std::string name = event->path().filename().string();
      if (name.starts_with("event") && all_digits(std::string_view(name).substr(5)))
        nodes.push_back(root / "dev/input" / name);
    }
  }
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

void reconcile_grabs(bool active, const std::vector<std::string>& blacklist) {
  std::set<fs::path> wanted;
  if (active && !blacklist.empty()) {
    for (const auto& node : hidraw::nodes()) {
      const auto entry = instance_path_of(node);
      if (!entry || std::none_of(blacklist.begin(), blacklist.end(),
                                 [&](const std::string& e) { return equal_ignoring_ascii_case(e, *entry); }))
        continue;
      for (fs::path& event : input_nodes_of(node)) wanted.insert(std::move(event));
    }
  }
  Grabs& state = grabs();
  std::lock_guard lock(state.mutex);
  for (auto it = state.held.begin(); it != state.held.end();) {
    if (wanted.contains(it->first) && still_held(it->second)) {
      ++it;
      continue;
    }
    release(it->second);
    kLog.info("Released input grab of {}", it->first.string());
    it = state.held.erase(it);
  }
  std::erase_if(state.failed, [&](const fs::path& node) { return !wanted.contains(node); });
  for (const fs::path& node : wanted) {
    if (state.held.contains(node)) continue;
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && ::ioctl(fd, EVIOCGRAB, 1) == 0) {
      state.held.emplace(node, fd);
      state.failed.erase(node);
      kLog.info("Grabbed input node {}", node.string());
      continue;
    }
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (state.failed.insert(node).second)
      kLog.info("Cannot grab input node {}: {}", node.string(), std::strerror(error));
  }
}

}  // namespace platform::hidhide
