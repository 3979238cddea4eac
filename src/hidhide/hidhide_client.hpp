// The program's only way to the HidHide control device: its two lists and its active flag, the
// device instance path of a HID device, and the program's own entry on the whitelist.
#pragma once

#include "platform/hidhide.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::hidhide {

struct HidHideError {
  enum class Kind { NotInstalled, CannotOpen, Io };
  Kind kind = Kind::Io;
  std::string text;  // the cause, for CannotOpen and Io

  static HidHideError not_installed() { return {Kind::NotInstalled, {}}; }
  static HidHideError cannot_open(std::string text) { return {Kind::CannotOpen, std::move(text)}; }
  static HidHideError io(std::string text) { return {Kind::Io, std::move(text)}; }

  std::string display() const;
};

template <class T>
using Result = std::expected<T, HidHideError>;

// One open handle of the control device, used by one task; dropping it closes the handle.
struct HidHideClient {
  platform::hidhide::Device device;
};

Result<HidHideClient> hidhide_open();
Result<bool> hidhide_get_active_ioctl(const HidHideClient& client);
Result<void> hidhide_set_active_ioctl(const HidHideClient& client, bool active);
Result<std::vector<std::string>> hidhide_get_list(const HidHideClient& client, std::uint32_t read_code);
Result<void> hidhide_set_list(const HidHideClient& client, std::uint32_t write_code,
                              const std::vector<std::string>& list);
Result<void> hidhide_add_to_blacklist(const HidHideClient& client, const std::string& instance_path);
Result<void> hidhide_remove_from_blacklist(const HidHideClient& client, const std::string& instance_path);
Result<void> hidhide_add_self_to_whitelist(const HidHideClient& client);
// As above, for an executable path that the caller names (the program's own, in the call above).
Result<void> hidhide_add_to_whitelist(const HidHideClient& client, const std::string& exe_path);

std::string hid_path_to_instance_id(std::string_view hid_path);
std::optional<std::string> dos_device_path(std::string_view path);

// The buffer that a list write hands to the driver: each entry and its NUL, then the final NUL.
std::vector<std::uint8_t> encode_list(const std::vector<std::string>& list);
// The entries of a list read: `units` is the driver's answer plus the client's extra NUL unit.
std::vector<std::string> decode_list(std::u16string_view units);

// Presence in a list: same length, equal bytes once A-Z are mapped to a-z.
bool same_entry(std::string_view a, std::string_view b);

// The two forms of a failed system call: "Access is denied. (0x80070005)" and
// `Err(Error { code: HRESULT(0x80070005), message: "Access is denied." })`.
std::uint32_t hresult_from_win32(std::uint32_t error);
std::string display_form(std::uint32_t win32_error);
std::string diagnostic_form(std::uint32_t win32_error);

}  // namespace vantorel::hidhide
