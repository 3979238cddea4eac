/*
 * Talks to the HidHide driver through one open handle: it reads and sets the active flag, and
 * reads and rewrites the blacklist and whitelist. The driver's lists are exchanged whole, as
 * NUL-separated UTF-16 text, so an edit locks, reads the list, changes the copy and writes it all
 * back. hidhide_open comes first, since the driver calls need the client it returns. Device and
 * program paths are converted to the form the lists hold before they are compared or stored. A
 * failed system call comes back as a HidHideError whose text carries its code.
 */
#include "hidhide/hidhide_client.hpp"

#include "platform/paths.hpp"
#include "platform/utf16.hpp"

#include "shell/log.hpp"
#include "shell/try.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

namespace vantorel::hidhide {
namespace {

namespace device = platform::hidhide;

constexpr shell::log::Target kLog{"vantorel_lib::hidhide"};

// Each list edit reads the list and writes it back whole; two edits of this process that
// interleave would lose an entry, so they run one at a time.
std::mutex& list_edit_mutex() {
  // One mutex serves both lists. It is not recursive, so a function that holds it must not call
  // another that takes it.
  static std::mutex mutex;
  return mutex;
}

std::string trim_trailing_space(std::string text) {
  while (!text.empty() && std::string_view(" \t\n\v\f\r").find(text.back()) != std::string_view::npos) text.pop_back();
  return text;
}

std::string system_message(std::uint32_t win32_error) {
  if (win32_error == 0) return "The operation completed successfully.";
  return trim_trailing_space(device::win32_message(win32_error));
}

// Only a view: the vector must outlive the driver call that uses it.
std::span<const std::uint8_t> as_bytes(const std::vector<std::uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }

// Takes out of a blacklist the entries that name no device present now: a device kept by an
// earlier version as the node it had then, or one gone for good or plugged into another socket
// (that is another identity), so that entries do not pile up. A device hidden again is listed
// again. Whether anything went.
bool drop_absent_devices(std::vector<std::string>& list) {
  const auto absent = device::absent_entries(list);
  for (const auto& entry : absent) kLog.info("Dropped HidHide blacklist entry of a device not present: {}", entry);
  // This match is exact, unlike same_entry: an entry goes only if absent_entries gave it back
  // spelled as it is in the list.
  std::erase_if(list, [&](const std::string& entry) { return std::ranges::find(absent, entry) != absent.end(); });
  return !absent.empty();
}

}  // namespace

std::string HidHideError::display() const {
  switch (kind) {
    case Kind::NotInstalled: return "HidHide driver is not installed";
    case Kind::CannotOpen: return "Cannot open HidHide device: " + text;
    case Kind::Io: return "HidHide I/O error: " + text;
  }
  // Reached only if kind holds a value outside the enum; the switch returns for all three kinds.
  return text;
}

// Zero and values with the top bit set pass unchanged, so converting twice does no harm. Otherwise
// the low 16 bits go under 0x8007: 5 becomes 0x80070005.
std::uint32_t hresult_from_win32(std::uint32_t error) {
  if (error == 0 || (error & 0x80000000u) != 0) return error;
  return 0x80070000u | (error & 0xFFFFu);
}

// With no message to show, as for error 0, the code stands alone: "0x00000000".
std::string display_form(std::uint32_t win32_error) {
  const std::uint32_t code = hresult_from_win32(win32_error);
  const std::string message = win32_error == 0 ? std::string() : system_message(win32_error);
  if (message.empty()) return fmt::format("0x{:08X}", code);
  return fmt::format("{} (0x{:08X})", message, code);
}

// Unlike display_form, this keeps the message field even when it is empty, so the shape of the
// text is the same for every code.
std::string diagnostic_form(std::uint32_t win32_error) {
  const std::string message = win32_error == 0 ? std::string() : system_message(win32_error);
  return fmt::format("Err(Error {{ code: HRESULT(0x{:08X}), message: {} }})", hresult_from_win32(win32_error),
                     shell::log::debug_text(message));
}

bool same_entry(std::string_view a, std::string_view b) { return platform::equal_ignoring_ascii_case(a, b); }

// Writes each unit low byte first, whatever the host's byte order: the list {"A"} becomes 41 00 00
// 00 00 00. An entry must be neither empty nor contain a NUL, since decode_list would take an
// empty one for the end of the list.
std::vector<std::uint8_t> encode_list(const std::vector<std::string>& list) {
  std::u16string units;
  for (const std::string& entry : list) {
    units += platform::utf8_to_utf16(entry);
    units.push_back(u'\0');
  }
  // An empty list still yields this one NUL, so clearing a list sends two zero bytes and not an
  // empty buffer.
  units.push_back(u'\0');
  std::vector<std::uint8_t> bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// Cuts at each NUL and stops at two in a row. For "A", NUL, "B", NUL, NUL, the NUL at 1 yields "A"
// and moves start to 2; the NUL at 3 yields "B", and the one at 4 ends the scan. Text with no NUL
// after it is not returned, which is why the caller appends one.
std::vector<std::string> decode_list(std::u16string_view units) {
  std::vector<std::string> list;
  std::size_t start = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] != u'\0') continue;
    if (i > start) list.push_back(platform::utf16_to_utf8(units.substr(start, i - start)));
    if (i + 1 < units.size() && units[i + 1] == u'\0') break;
    start = i + 1;
  }
  return list;
}

Result<HidHideClient> hidhide_open() {
  auto opened = device::Device::open(device::kDeviceName);
  if (!opened) {
    // 0x80070002 is "file not found": no control device exists under that name, which is taken as
    // no driver. Other errors, such as access denied, mean it could not be opened. Comparing the
    // converted code matches both 2 and its HRESULT form.
    if (hresult_from_win32(opened.error()) == 0x80070002u) return std::unexpected(HidHideError::not_installed());
    return std::unexpected(HidHideError::cannot_open(display_form(opened.error())));
  }
  kLog.info("Connected to HidHide driver");
  return HidHideClient{std::move(*opened)};
}

Result<bool> hidhide_get_active_ioctl(const HidHideClient& client) {
  std::uint8_t flag[1] = {0};
  const auto result = client.device.control(device::kGetActive, {}, flag);
  if (!result.ok) return std::unexpected(HidHideError::io(diagnostic_form(result.last_error)));
  // Any nonzero byte counts as active.
  return flag[0] != 0;
}

Result<void> hidhide_set_active_ioctl(const HidHideClient& client, bool active) {
  const std::uint8_t flag[1] = {static_cast<std::uint8_t>(active ? 1 : 0)};
  const auto result = client.device.control(device::kSetActive, flag, {});
  if (!result.ok)
    return std::unexpected(HidHideError::io("Failed to set active status: " + diagnostic_form(result.last_error)));
  kLog.info("HidHide active status set to: {}", active);
  return {};
}

Result<std::vector<std::string>> hidhide_get_list(const HidHideClient& client, std::uint32_t read_code) {
  // The first call only asks for the size; whether it "succeeds" does not matter.
  const std::uint32_t count = client.device.control(read_code, {}, {}).bytes_returned;
  if (count == 0) return std::vector<std::string>{};
  // One more unit than the driver is offered, so the scan always ends at a NUL.
  std::vector<std::uint8_t> buffer((count / 2 + 1) * 2, 0);
  // For a count of 10 the buffer has 12 bytes and the driver is offered the first 10; the last two
  // stay zero.
  const auto result = client.device.control(read_code, {}, std::span(buffer).first(count));
  if (!result.ok)
    return std::unexpected(HidHideError::io("Failed to get string list: " + diagnostic_form(result.last_error)));
  return decode_list(platform::utf16le_units(buffer));
}

// Replaces the driver's whole list and takes no lock itself: a caller that writes back a list it
// has read must hold list_edit_mutex from the read to the write.
Result<void> hidhide_set_list(const HidHideClient& client, std::uint32_t write_code,
                              const std::vector<std::string>& list) {
  const std::vector<std::uint8_t> buffer = encode_list(list);
  const auto result = client.device.control(write_code, as_bytes(buffer), {});
  if (!result.ok)
    return std::unexpected(HidHideError::io("Failed to set string list: " + diagnostic_form(result.last_error)));
  return {};
}

Result<void> hidhide_add_to_blacklist(const HidHideClient& client, const std::string& instance_path) {
  std::lock_guard edit(list_edit_mutex());
  auto list = VANTOREL_TRY(hidhide_get_list(client, device::kGetBlacklist));
  const bool dropped = drop_absent_devices(list);
  const bool listed =
      std::ranges::any_of(list, [&](const std::string& entry) { return same_entry(entry, instance_path); });
  // The write is skipped only when nothing changed. Since listed is worked out after the drop, a
  // device whose own entry was just dropped is added again.
  if (listed && !dropped) return {};
  if (!listed) list.push_back(instance_path);
  VANTOREL_TRY(hidhide_set_list(client, device::kSetBlacklist, list));
  if (!listed) kLog.info("Added device to HidHide blacklist: {}", instance_path);
  return {};
}

Result<void> hidhide_remove_from_blacklist(const HidHideClient& client, const std::string& instance_path) {
  std::lock_guard edit(list_edit_mutex());
  auto list = VANTOREL_TRY(hidhide_get_list(client, device::kGetBlacklist));
  // Removes every spelling of the path that differs only in ASCII case. It runs before the absent
  // entries are dropped, so this device's entry is not logged as one of them. A path that is not
  // listed is no error, and the list is written back either way.
  std::erase_if(list, [&](const std::string& entry) { return same_entry(entry, instance_path); });
  drop_absent_devices(list);
  VANTOREL_TRY(hidhide_set_list(client, device::kSetBlacklist, list));
  kLog.info("Removed device from HidHide blacklist: {}", instance_path);
  return {};
}

Result<void> hidhide_add_self_to_whitelist(const HidHideClient& client) {
  auto exe = platform::paths::executable_path();
  if (!exe) return std::unexpected(HidHideError::io("Cannot get exe path: The system cannot find the file specified."));
  return hidhide_add_to_whitelist(client, platform::paths::to_windows(*exe));
}

Result<void> hidhide_add_to_whitelist(const HidHideClient& client, const std::string& exe_path) {
  kLog.info("Whitelisting self, exe path: {}", exe_path);
  auto dos_path = dos_device_path(exe_path);
  // The whitelist is compared and stored in device form, not with a drive letter, so a path that
  // cannot be converted fails here, before the list is read.
  if (!dos_path) return std::unexpected(HidHideError::io("Failed to convert path to DOS device format"));
  kLog.info("DOS device path: {}", *dos_path);
  std::lock_guard edit(list_edit_mutex());
  auto list = VANTOREL_TRY(hidhide_get_list(client, device::kGetWhitelist));
  kLog.info("Current whitelist has {} entries", list.size());
  if (std::ranges::any_of(list, [&](const std::string& entry) { return same_entry(entry, *dos_path); })) {
    kLog.info("Already in HidHide whitelist");
    return {};
  }
  list.push_back(*dos_path);
  VANTOREL_TRY(hidhide_set_list(client, device::kSetWhitelist, list));
  kLog.info("Added self to HidHide whitelist: {}", *dos_path);
  return {};
}

std::string hid_path_to_instance_id(std::string_view hid_path) {
  // The HID library on Linux names a device by its hidraw node, which the next device plugged in
  // takes: the device's instance path is its identity, while it is there.
  if (auto identity = device::instance_path_of(hid_path)) return *identity;
  while (hid_path.starts_with("\\\\?\\")) hid_path.remove_prefix(4);
  // The cut must come before '#' is replaced, or "#{" would no longer be found. After the prefix
  // is gone, HID#VID_0001#7&1#{guid} is cut to HID#VID_0001#7&1 and ends as HID\VID_0001\7&1.
  if (const std::size_t guid = hid_path.rfind("#{"); guid != std::string_view::npos)
    hid_path = hid_path.substr(0, guid);
  std::string instance(hid_path);
  std::ranges::replace(instance, '#', '\\');
  return instance;
}

std::optional<std::string> dos_device_path(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return std::nullopt;
  const std::string_view drive = path.substr(0, 2);
  const std::string_view rest = path.substr(2);
  // As QueryDosDeviceW fills a buffer of 260 units.
  std::u16string buffer(260, u'\0');
  auto names = platform::paths::query_dos_device(platform::utf8_to_utf16(drive));
  if (!names) {
    kLog.info("QueryDosDeviceW failed for drive {}", drive);
    return std::nullopt;
  }
  // Copies at most 260 units; a longer answer is cut, a shorter one leaves NULs behind it.
  std::copy_n(names->begin(), std::min(names->size(), buffer.size()), buffer.begin());
  const std::size_t first = buffer.find_first_not_of(u'\0');
  if (first == std::u16string::npos) return std::nullopt;
  // The answer can hold several NUL-separated names, and only the first is used. If no NUL
  // follows, end is npos and substr stops at the end of the buffer.
  const std::size_t end = buffer.find(u'\0', first);
  const std::string name = platform::utf16_to_utf8(std::u16string_view(buffer).substr(first, end - first));
  if (name.empty()) return std::nullopt;
  return name + std::string(rest);
}

}  // namespace vantorel::hidhide
