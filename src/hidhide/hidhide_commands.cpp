// The six HidHide commands. Each opens its own client and drops it before it replies.
#include "commands/bodies.hpp"
#include "hidhide/hidhide_client.hpp"
#include "platform/hidraw.hpp"

#include "shell/log.hpp"
#include "shell/try.hpp"

namespace vantorel::commands {
namespace {

namespace hh = vantorel::hidhide;

constexpr shell::log::Target kLog{"vantorel_lib::commands"};

shell::Reply reject(const hh::HidHideError& error) { return std::unexpected(shell::json(error.display())); }

// An empty instance path would be stored as an entry that names no device; refuse it before the
// driver is touched.
std::expected<std::string, shell::json> instance_path_of(const std::string& hid_path) {
  std::string instance = hh::hid_path_to_instance_id(hid_path);
  if (instance.empty()) {
    return std::unexpected(shell::json(hid_path.empty()
                                           ? std::string("Invalid hidPath: the device path is empty")
                                           : "Invalid hidPath: " + hid_path + " names no device instance"));
  }
  return instance;
}

// A device is hidden by what it is, which only a device present at its node can tell: the node's
// path of a device gone would be stored as an entry that hides nothing. Its identity is read once,
// so that a device that goes between two reads is not stored by its node after all.
std::expected<std::string, shell::json> present_instance_path_of(const std::string& hid_path) {
  if (!platform::hidraw::is_node(hid_path)) return instance_path_of(hid_path);
  if (auto instance = platform::hidhide::instance_path_of(hid_path)) return std::move(*instance);
  return std::unexpected(shell::json("Device not present: " + hid_path + " names no device now; scan again"));
}

}  // namespace

shell::Reply hidhide_check() { return shell::json(hh::hidhide_open().has_value()); }

shell::Reply hidhide_get_status() {
  shell::json status = {{"installed", false},
                        {"active", false},
                        {"hidden_devices", shell::json::array()},
                        {"whitelisted_apps", shell::json::array()}};
  auto client = hh::hidhide_open();
  if (!client) return status;
  status["installed"] = true;
  status["active"] = hh::hidhide_get_active_ioctl(*client).value_or(false);
  status["hidden_devices"] =
      hh::hidhide_get_list(*client, platform::hidhide::kGetBlacklist).value_or(std::vector<std::string>{});
  status["whitelisted_apps"] =
      hh::hidhide_get_list(*client, platform::hidhide::kGetWhitelist).value_or(std::vector<std::string>{});
  return status;
}

shell::Reply hidhide_set_active(bool active) {
  auto client = hh::hidhide_open();
  if (!client) return reject(client.error());
  if (auto set = hh::hidhide_set_active_ioctl(*client, active); !set) return reject(set.error());
  return shell::json();
}

shell::Reply hidhide_hide_device(const std::string& hid_path) {
  auto instance = VANTOREL_TRY(present_instance_path_of(hid_path));
  auto client = hh::hidhide_open();
  if (!client) return reject(client.error());
  if (auto whitelisted = hh::hidhide_add_self_to_whitelist(*client); !whitelisted) return reject(whitelisted.error());
  if (auto added = hh::hidhide_add_to_blacklist(*client, instance); !added) return reject(added.error());
  if (auto set = hh::hidhide_set_active_ioctl(*client, true); !set) return reject(set.error());
  kLog.info("Device hidden via HidHide: {} -> {}", hid_path, instance);
  return shell::json();
}

shell::Reply hidhide_unhide_device(const std::string& hid_path) {
  auto instance = VANTOREL_TRY(instance_path_of(hid_path));
  auto client = hh::hidhide_open();
  if (!client) return reject(client.error());
  if (auto removed = hh::hidhide_remove_from_blacklist(*client, instance); !removed) return reject(removed.error());
  kLog.info("Device unhidden via HidHide: {} -> {}", hid_path, instance);
  return shell::json();
}

shell::Reply hidhide_whitelist_self() {
  auto client = hh::hidhide_open();
  if (!client) {
    kLog.info("HidHide not available for whitelisting: {}", client.error().display());
    return shell::json();
  }
  if (auto whitelisted = hh::hidhide_add_self_to_whitelist(*client); !whitelisted) return reject(whitelisted.error());
  kLog.info("Vantorel whitelisted in HidHide");
  return shell::json();
}

}  // namespace vantorel::commands
