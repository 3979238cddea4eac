#include "hid/hid_library.hpp"

#include "hid/device_text.hpp"
#include "platform/hidraw.hpp"
#include "platform/paths.hpp"
#include "shell/utf8.hpp"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace vantorel::hid_library {
namespace {

std::string error_text(hid_device* handle) {
  const wchar_t* message = hid_error(handle);
  if (!message) return "hidapi error: (could not get error message)";
  // The library's message is only shown; a string it cannot give as text reads as absent.
  return "hidapi error: " + device_text(message).value_or("(could not get error message)");
}

DeviceRecord copy_record(const hid_device_info& info) {
  DeviceRecord record;
  record.path_bytes = info.path ? info.path : "";
  record.info.path = shell::utf8_lossy(record.path_bytes);
  record.info.vendor_id = info.vendor_id;
  record.info.product_id = info.product_id;
  record.info.serial_number = device_text(info.serial_number);
  record.info.manufacturer = device_text(info.manufacturer_string);
  record.info.product = device_text(info.product_string);
  record.info.usage_page = info.usage_page;
  record.info.usage = info.usage;
  record.info.interface_number = info.interface_number;
  record.identity = platform::hidraw::identity(record.path_bytes);
  if (record.identity && !record.identity->physical_path.empty()) record.info.port = record.identity->physical_path;
  return record;
}

ReadError node_error(platform::hidraw::ReadFailure failure) {
  return ReadError{failure.gone ? ReadError::Kind::disconnected : ReadError::Kind::failed,
                   "hidraw error: " + std::move(failure.text)};
}

// Whether the hidraw node at `path` is the device the library opened: the library holds the node
// open, so it can name no other device; but a library that serves devices of its own (the suites'
// scripted one) may give paths of real nodes of other devices.
bool node_is_device(const std::string& path, const hid_device_info* opened) {
  if (!opened) return false;
  const auto node = platform::hidraw::identity(path);
  if (!node) return false;
  const auto serial = device_text(opened->serial_number).value_or("");
  return node->vendor_id == opened->vendor_id && node->product_id == opened->product_id &&
         node->serial_number == serial;
}

}  // namespace

std::expected<void, std::string> init() {
  static std::mutex guard;
  static bool initialised = false;  // guarded by `guard`
  std::lock_guard lock(guard);
  if (initialised) return {};
  if (hid_init() != 0) return std::unexpected(std::string("Failed to initialize hidapi"));
  initialised = true;
  return {};
}

std::vector<DeviceRecord> enumerate() {
  std::vector<DeviceRecord> records;
  hid_device_info* list = hid_enumerate(0, 0);
  for (const hid_device_info* p = list; p; p = p->next) records.push_back(copy_record(*p));
  hid_free_enumeration(list);
  return records;
}

std::optional<std::vector<std::uint8_t>> report_descriptor(const std::string& path) {
  // hidapi names a device by its node, "/dev/hidraw3".
  const auto node = std::filesystem::path(path).filename();
  if (node.empty() || path.find('\0') != path.npos) return std::nullopt;
  const auto file = platform::paths::system_root() / "sys/class/hidraw" / node / "device/report_descriptor";
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The kernel caps a descriptor at 4 KiB (HID_MAX_DESCRIPTOR_SIZE); read no more of a fixture.
  std::vector<std::uint8_t> bytes(4096);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

void Device::Close::operator()(hid_device_* handle) const { hid_close(handle); }

std::expected<Device, std::string> Device::open(const std::string& path) {
  hid_device* handle = hid_open_path(path.c_str());
  if (!handle) return std::unexpected(error_text(nullptr));
  Device device(handle);
  if (platform::hidraw::is_node(path)) {
    auto node = platform::hidraw::ReportReader::open(path, kNodeReadTick);
    if (node && node_is_device(path, hid_get_device_info(handle))) device.node_ = std::move(*node);
  }
  return device;
}

std::optional<DeviceInfo> Device::info() const {
  const hid_device_info* info = hid_get_device_info(handle_.get());
  if (!info) return std::nullopt;
  return copy_record(*info).info;
}

std::expected<void, std::string> Device::set_blocking() {
  if (hid_set_nonblocking(handle_.get(), 0) != 0)
    return std::unexpected(std::string("Can not set blocking mode to 'blocking'"));
  return {};
}

std::expected<std::size_t, ReadError> Device::read_timeout(std::span<std::uint8_t> buffer, int timeout_ms) {
  if (node_) {
    auto n = timeout_ms == 0 ? node_->take(buffer) : node_->wait(buffer);
    if (!n) return std::unexpected(node_error(std::move(n.error())));
    return *n;
  }
  const int n = hid_read_timeout(handle_.get(), buffer.data(), buffer.size(), timeout_ms);
  if (n < 0) {
    // hidraw reports the removal as a hang-up of the descriptor, which the library words so.
    auto text = error_text(handle_.get());
    const bool gone = text.find("(device disconnected)") != text.npos;
    return std::unexpected(ReadError{gone ? ReadError::Kind::disconnected : ReadError::Kind::failed, std::move(text)});
  }
  // The library must not report more than the buffer holds; never let such a count reach the
  // code that indexes the report.
  return std::min(static_cast<std::size_t>(n), buffer.size());
}

std::expected<std::size_t, ReadError> Device::read_queued(std::span<std::uint8_t> buffer) {
  if (!node_) return read_timeout(buffer, 0);
  auto n = node_->take(buffer);
  if (!n) return std::unexpected(node_error(std::move(n.error())));
  return *n;
}

}  // namespace vantorel::hid_library
