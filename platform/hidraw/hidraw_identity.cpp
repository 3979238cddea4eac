/*
 * Turns a hidraw node's path into a device identity by way of sysfs, and lists the nodes present.
 * A path is first reduced to a bare node name, which selects a folder under the class folder; the
 * `uevent` text there gives ids, serial and socket, and the folder above the resolved device gives
 * the interface number. Nothing is cached, so each call sees the devices as they are at that
 * moment. Missing or malformed data ends in an empty result or a field left at its default.
 */
#include "platform/hidraw.hpp"

#include "platform/paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform::hidraw {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNodePrefix = "/dev/hidraw";

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// "hidraw3" for "/dev/hidraw3"; none for anything else.
std::optional<std::string> node_name(std::string_view node) {
  // Digits up to the end are required because the name becomes a path component:
  // "/dev/hidraw3/../hidraw4" must not reach another folder.
  if (!node.starts_with(kNodePrefix) || !all_digits(node.substr(kNodePrefix.size()))) return std::nullopt;
  return std::string(node.substr(5));
}

fs::path class_folder() { return paths::system_root() / "sys/class/hidraw"; }

// A sysfs attribute is a short text; read no more of a fixture than a page.
std::optional<std::string> read_attribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  // The length is taken from what was read, since sysfs gives a nominal file size. A text shorter
  // than the buffer sets the stream's fail bit, yet `gcount` still holds the right count.
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::optional<std::uint32_t> hex(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // The whole text must be digits: "1D50x" stops early, an empty text is an error, and so is a
  // value beyond 32 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Identity> identity(std::string_view node) {
  const auto name = node_name(node);
  if (!name) return std::nullopt;
  const fs::path device = class_folder() / *name / "device";
  const auto uevent = read_attribute(device / "uevent");
  if (!uevent) return std::nullopt;
  Identity id;
  bool ids = false;
  std::string_view rest = *uevent;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("HID_ID=")) {
      // bus:vendor:product, each in hexadecimal: "0003:00001D50:00006002".
      const std::string_view value = line.substr(7);
      // In "0003:00001D50:00006002" the colons are at 4 and 13, so vendor is the 8 characters from
      // 5 and product starts at 14. With more than two colons the middle part contains one, and
      // `hex` refuses it.
      const auto first = value.find(':'), second = value.rfind(':');
      if (first == std::string_view::npos || first == second) continue;
      const auto vendor = hex(value.substr(first + 1, second - first - 1));
      const auto product = hex(value.substr(second + 1));
      if (!vendor || !product || *vendor > 0xFFFF || *product > 0xFFFF) continue;
      id.vendor_id = static_cast<std::uint16_t>(*vendor);
      id.product_id = static_cast<std::uint16_t>(*product);
      ids = true;
    } else if (line.starts_with("HID_UNIQ=")) {
      id.serial_number = std::string(line.substr(9));
    } else if (line.starts_with("HID_PHYS=")) {
      id.physical_path = std::string(line.substr(9));
    }
  }
  if (!ids) return std::nullopt;
  // A USB device's HID device sits in the folder of its USB interface, which says its number.
  std::error_code ec;
  // The link must be resolved first: the parent of the unresolved path is the node's class folder,
  // not the USB interface. If this fails, the interface number stays -1.
  const fs::path real = fs::canonical(device, ec);
  if (!ec) {
    if (const auto number = read_attribute(real.parent_path() / "bInterfaceNumber")) {
      // The attribute ends in a newline, which `hex` would refuse; "01\n" is trimmed to "01" and
      // gives 1.
      std::string_view text = *number;
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
      if (const auto value = hex(text); value && *value <= 0xFF)
        id.interface_number = static_cast<std::int32_t>(*value);
    }
  }
  return id;
}

std::vector<std::string> nodes() {
  // The number leads the pair so that hidraw2 sorts before hidraw10, which plain text order would
  // reverse.
  std::vector<std::pair<unsigned long, std::string>> found;
  std::error_code ec;
  for (fs::directory_iterator it(class_folder(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("hidraw") || !all_digits(std::string_view(name).substr(6))) continue;
    found.emplace_back(std::stoul(name.substr(6)), "/dev/" + name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [number, node] : found) out.push_back(std::move(node));
  return out;
}

bool is_node(std::string_view text) { return node_name(text).has_value(); }

bool is_instance_path(std::string_view text) {
  // "HID\VID_1D50&PID_6002&IF_": 8 + 4 + 5 + 4 + 4 characters.
  if (text.size() < 25) return false;
  std::string head(text.substr(0, 25));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  // Reads four characters from `at`, which relies on the length check above.
  const auto hex4 = [&](std::size_t at) {
    return std::all_of(head.begin() + static_cast<std::ptrdiff_t>(at),
                       head.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  };
  return head.starts_with("HID\\VID_") && hex4(8) && head.substr(12, 5) == "&PID_" && hex4(17) &&
         head.substr(21, 4) == "&IF_";
}

std::string instance_path(const Identity& id) {
  // Four-digit padding keeps the ids at the fixed offsets that `is_instance_path` tests.
  return fmt::format("HID\\VID_{:04X}&PID_{:04X}&IF_{}\\{}\\{}", id.vendor_id, id.product_id, id.interface_number,
                     id.physical_path, id.serial_number);
}

}  // namespace platform::hidraw
