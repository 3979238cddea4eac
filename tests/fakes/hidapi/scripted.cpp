// The device script of libhidapi_scripted.so: the devices of the JSON file named by
// VANTOREL_HID_SCRIPT, read again whenever the file changes, so an end-to-end test can plug,
// unplug or change a device while the real program runs with the library preloaded.
//
//   {"devices": [{"path": "/dev/hidraw7", "vendor_id": 7504, "product_id": 9, "product": "Pedals",
//                 "usage_page": 1, "usage": 4, "report": [1, 128, 0], "interval_ms": 10}]}
//
// `path` is required; the texts (serial_number, manufacturer, product) are absent when omitted,
// `interface_number` is -1, `usage_page` and `usage` 0. A device sends `report` every
// `interval_ms` (at every read when 0 or omitted) and nothing without a report; with
// `"on_change": true` it sends `report` once each time the script changes it, and is silent in
// between, as a button box that reports only when an input changes. Reports queue up for the
// program as the stand-in says (hidapi_fake.hpp). A device that leaves the script is unplugged;
// one that comes back is a new device. A file that does not
// parse leaves the devices as they were and is reported once on standard error; a missing file
// is a script without devices. Tests replace the file in one rename so no half-written script is
// ever read.
#include "hidapi_fake.hpp"

#include <nlohmann/json.hpp>
#include "shell/utf8.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// A text field as the C functions give it: wchar_t holds a whole code point here.
std::wstring decode_utf8(const std::string& text) {
  std::wstring out;
  // The parser has checked the UTF-8.
  for (std::size_t i = 0; i < text.size();) out.push_back(static_cast<wchar_t>(shell::next_code_point(text, i)));
  return out;
}

struct ScriptedDevice {
  hidapi_fake::DeviceSpec spec;
  std::vector<std::uint8_t> report;
  std::chrono::milliseconds interval{0};
  bool on_change = false;
};

struct ScriptError {
  std::string message;
};

template <class T>
T integer(const json& device, const char* key, long long min, long long max, T fallback, const std::string& where) {
  if (!device.contains(key)) return fallback;
  const auto& value = device[key];
  if (!value.is_number_integer() || value.get<long long>() < min || value.get<long long>() > max)
    throw ScriptError{where + "." + key + ": an integer from " + std::to_string(min) + " to " + std::to_string(max) +
                      " expected"};
  return static_cast<T>(value.get<long long>());
}

std::optional<std::wstring> text(const json& device, const char* key, const std::string& where) {
  if (!device.contains(key) || device[key].is_null()) return std::nullopt;
  if (!device[key].is_string()) throw ScriptError{where + "." + key + ": a text expected"};
  return decode_utf8(device[key].get<std::string>());
}

std::vector<ScriptedDevice> parse_script(const std::string& content) {
  const json script = json::parse(content, nullptr, false);
  if (script.is_discarded()) throw ScriptError{"not JSON"};
  if (!script.is_object() || !script.contains("devices") || !script["devices"].is_array())
    throw ScriptError{"an object with a list \"devices\" expected"};
  std::vector<ScriptedDevice> devices;
  for (std::size_t i = 0; i < script["devices"].size(); ++i) {
    const auto& entry = script["devices"][i];
    const std::string where = "devices[" + std::to_string(i) + "]";
    if (!entry.is_object()) throw ScriptError{where + ": an object expected"};
    if (!entry.contains("path") || !entry["path"].is_string() || entry["path"].get<std::string>().empty())
      throw ScriptError{where + ".path: a non-empty text expected"};
    ScriptedDevice device;
    device.spec.path = entry["path"].get<std::string>();
    for (const auto& other : devices)
      if (other.spec.path == device.spec.path) throw ScriptError{where + ".path: listed twice"};
    device.spec.vendor_id = integer<std::uint16_t>(entry, "vendor_id", 0, 0xFFFF, 0, where);
    device.spec.product_id = integer<std::uint16_t>(entry, "product_id", 0, 0xFFFF, 0, where);
    device.spec.serial_number = text(entry, "serial_number", where);
    device.spec.manufacturer = text(entry, "manufacturer", where);
    device.spec.product = text(entry, "product", where);
    device.spec.usage_page = integer<std::uint16_t>(entry, "usage_page", 0, 0xFFFF, 0, where);
    device.spec.usage = integer<std::uint16_t>(entry, "usage", 0, 0xFFFF, 0, where);
    device.spec.interface_number = integer<int>(entry, "interface_number", -1, 0x7FFFFFFF, -1, where);
    device.interval = std::chrono::milliseconds(integer<int>(entry, "interval_ms", 0, 3'600'000, 0, where));
    if (entry.contains("on_change")) {
      if (!entry["on_change"].is_boolean()) throw ScriptError{where + ".on_change: true or false expected"};
      device.on_change = entry["on_change"].get<bool>();
    }
    if (entry.contains("report")) {
      const auto& report = entry["report"];
      if (!report.is_array()) throw ScriptError{where + ".report: a list of bytes expected"};
      for (const auto& byte : report) {
        if (!byte.is_number_integer() || byte.get<long long>() < 0 || byte.get<long long>() > 255)
          throw ScriptError{where + ".report: a list of bytes expected"};
        device.report.push_back(static_cast<std::uint8_t>(byte.get<int>()));
      }
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

class Script {
 public:
  void sync() {
    const char* file = std::getenv("VANTOREL_HID_SCRIPT");
    if (!file || !*file) return;
    // The file is small and read whole at every call: a timestamp can miss two writes within
    // one clock tick, the content cannot.
    std::optional<std::string> content;
    if (std::ifstream in(file, std::ios::binary); in) {
      std::stringstream whole;
      whole << in.rdbuf();
      content = whole.str();
    }
    std::lock_guard lock(mutex_);
    if (loaded_ && content == content_) return;
    loaded_ = true;
    content_ = content;
    if (!content) {
      apply({});
      return;
    }
    try {
      apply(parse_script(*content));
    } catch (const ScriptError& error) {
      std::fprintf(stderr, "hidapi_scripted: %s: %s; the devices stay as they were\n", file, error.message.c_str());
    }
  }

 private:
  void apply(std::vector<ScriptedDevice> devices) {
    for (const auto& [path, report] : applied_) {
      const auto kept =
          std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.spec.path == path; });
      if (kept == devices.end()) hidapi_fake::unplug(path);
    }
    for (auto& device : devices) {
      const auto before = applied_.find(device.spec.path);
      const bool plugged = before != applied_.end();
      hidapi_fake::plug(device.spec);
      if (!device.on_change) {
        hidapi_fake::every(device.spec.path, device.report, device.interval);
      } else {
        hidapi_fake::every(device.spec.path, {}, std::chrono::milliseconds(0));
        if (!device.report.empty() && (!plugged || !before->second || *before->second != device.report))
          hidapi_fake::send(device.spec.path, device.report);
      }
    }
    applied_.clear();
    for (auto& device : devices)
      applied_[device.spec.path] = device.on_change ? std::optional(device.report) : std::nullopt;
  }

  std::mutex mutex_;  // guards everything below
  bool loaded_ = false;
  std::optional<std::string> content_;  // of the file last looked at; none: no file
  // The devices of the script last applied, with the report an on-change device last sent.
  std::map<std::string, std::optional<std::vector<std::uint8_t>>> applied_;
};

Script& script() {
  static Script s;
  return s;
}

// Every C function looks at the file first, so a change shows at the program's next call.
[[maybe_unused]] const bool kHooked = (hidapi_fake::before_each_call([] { script().sync(); }), true);

}  // namespace
