// The app's command table: name matching, argument reading and rejection texts.
#include "commands/app_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

namespace {

using shell::json;

// Dispatches one call inline (no app: task commands run on the calling thread) and returns its
// answer, or nullopt when the table does not know the name.
std::optional<shell::Reply> call(std::string name, shell::Payload payload) {
  // The responder's lambda writes into this local by reference, so the helper relies on the reply
  // arriving before app_invoke_handler returns.
  std::optional<shell::Reply> answer;
  shell::Invocation inv;
  inv.command = std::move(name);
  inv.payload = std::move(payload);
  inv.responder = shell::Responder([&](shell::Reply r) { answer = std::move(r); });
  // A false return means the table has no such name. A known command that has not replied by now
  // also ends as nullopt, because answer is then still empty.
  if (!vantorel::commands::app_invoke_handler(std::move(inv))) return std::nullopt;
  return answer;
}

// Folds the three outcomes into one string so that a case table can compare them with a single
// EXPECT_EQ. The markers in angle brackets show up in a failure message when a command was unknown
// or succeeded. The error must be a JSON string: get<std::string>() throws on another type.
std::string rejection(std::string name, shell::Payload payload) {
  auto answer = call(std::move(name), std::move(payload));
  if (!answer) return "<not handled>";
  if (answer->has_value()) return "<resolved>";
  return answer->error().get<std::string>();
}

// The comparison works both ways: a command added to the table without being listed here fails it,
// and so does a listed one that is gone.
TEST(AppCommands, KnowsExactlyItsNames) {
  // Both lists are sorted before they are compared, so the order of registration does not matter.
  // Sorting keeps duplicates, so a name reported twice would still fail.
  auto names = vantorel::commands::app_command_table().names();
  std::sort(names.begin(), names.end());
  // The device, vJoy, HidHide, driver and tray commands, then the account's four.
  std::vector<std::string> expected = {"scan_devices",
                                       "connect_device",
                                       "disconnect_device",
                                       "reset_calibration",
                                       "stop_polling",
                                       "start_polling_vjoy",
                                       "start_button_detect",
                                       "stop_button_detect",
                                       "vjoy_update_settings",
                                       "vjoy_check_driver",
                                       "vjoy_connect",
                                       "vjoy_disconnect",
                                       "vjoy_get_status",
                                       "vjoy_binding_pulse",
                                       "vjoy_release_binding",
                                       "hidhide_check",
                                       "hidhide_get_status",
                                       "hidhide_set_active",
                                       "hidhide_hide_device",
                                       "hidhide_unhide_device",
                                       "hidhide_whitelist_self",
                                       "drivers_check_status",
                                       "drivers_install_all",
                                       "drivers_install_vjoy",
                                       "drivers_install_hidhide",
                                       "drivers_open_download_page",
                                       "drivers_open_vjoy_config",
                                       "update_tray_status",
                                       "check_started_minimized",
                                       "set_close_to_tray",
                                       "check_tray_shown",
                                       "get_machine_id",
                                       "auth_token_save",
                                       "auth_token_load",
                                       "auth_token_clear"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST(AppCommands, NameMatchingIsExact) {
  // The variants cover changed case, a space at either end, a bare prefix and the empty name; none
  // may be trimmed, folded or completed to a known command.
  for (const char* name : {"Scan_devices", "scan_devices ", " scan_devices", "SCAN_DEVICES", "scan", ""}) {
    // The optional itself is tested here: a command that was found but rejected its arguments
    // would return an engaged optional and fail this check.
    EXPECT_FALSE(call(name, json::object())) << name;
  }
}

// Each text is compared whole, so a changed word or quote in a message fails its case. The rows
// also fix the order of reading: start_polling_vjoy without arguments complains about onData
// although no state is managed either, so the channel is read before the state lookup.
TEST(AppCommands, RejectionTexts) {
  struct Case {
    const char* command;
    shell::Payload payload;
    const char* text;
  };
  // An empty object and an empty array both count as a missing key, while a bytes payload has its
  // own text. A value of the wrong type is named with its JSON kind and content: path 5 gives
  // "integer `5`". With only deviceName present, update_tray_status reports the missing connected.
  const std::vector<Case> cases = {
      {"connect_device", json::object(),
       "invalid args `path` for command `connect_device`: command connect_device missing required key path"},
      {"connect_device", json::array(),
       "invalid args `path` for command `connect_device`: command connect_device missing required key path"},
      {"connect_device", json{{"path", 5}},
       "invalid args `path` for command `connect_device`: invalid type: integer `5`, expected a string"},
      {"connect_device", shell::Bytes{1, 2},
       "invalid args `path` for command `connect_device`: command connect_device expected a value for key path but "
       "the IPC call used a bytes payload"},
      {"hidhide_set_active", json{{"active", "yes"}},
       "invalid args `active` for command `hidhide_set_active`: invalid type: string \"yes\", expected a boolean"},
      {"update_tray_status", json{{"deviceName", "x"}},
       "invalid args `connected` for command `update_tray_status`: command update_tray_status missing required key "
       "connected"},
      {"update_tray_status", json{{"connected", true}, {"deviceName", 3}},
       "invalid args `deviceName` for command `update_tray_status`: invalid type: integer `3`, expected a string"},
      {"set_close_to_tray", json::object(),
       "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray missing required key "
       "enabled"},
      {"start_polling_vjoy", json::object(),
       "invalid args `onData` for command `start_polling_vjoy`: command start_polling_vjoy missing required key "
       "onData"},
      {"start_polling_vjoy", json{{"onData", 7}},
       "invalid args `onData` for command `start_polling_vjoy`: invalid type: integer `7`, expected a string"},
      // Without an app there is no managed state: the lookup's own text.
      {"scan_devices", json::object(),
       "state not managed for field `hid` on command `scan_devices`. You must call `.manage()` before using this "
       "command"},
      {"vjoy_get_status", json::object(),
       "state not managed for field `vjoy` on command `vjoy_get_status`. You must call `.manage()` before using this "
       "command"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejection(c.command, c.payload), c.text) << c.command;
}

// The prefix must match exactly, case included, and the rest must be an unsigned 32-bit number:
// 4294967295 is 2^32 - 1 and passes, one more is refused. A single leading plus is accepted; a
// minus, a second plus, a space, a trailing letter or no digits at all are not.
TEST(AppCommands, ChannelIdentifiers) {
  struct Case {
    const char* value;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"__CHANNEL__:1", true},           {"__CHANNEL__:+42", true},  {"__CHANNEL__:4294967295", true},
      {"__CHANNEL__:", false},           {"__CHANNEL__:-1", false},  {"__CHANNEL__:12a", false},
      {"__CHANNEL__:4294967296", false}, {"__CHANNEL__:++1", false}, {"CHANNEL:1", false},
      {"__channel__:1", false},          {"__CHANNEL__: 1", false},
  };
  for (const auto& c : cases) {
    // This command suits the check because it reads onData before it looks up its state. With no
    // app the call is rejected either way, and the text tells how far it got: a complaint about
    // state means the identifier was accepted.
    auto text = rejection("start_polling_vjoy", json{{"onData", c.value}});
    if (c.valid) {
      // A valid channel gets as far as the state lookup.
      EXPECT_EQ(text.rfind("state not managed for field `hid`", 0), 0u) << c.value << ": " << text;
    } else {
      // A string in the wrong format has this text of its own, without the "invalid args" opening
      // that a value of another JSON type gets, and it quotes the value unchanged.
      EXPECT_EQ(text, std::string("invalid channel value `") + c.value +
                          "`, expected a string in the `__CHANNEL__:ID` format")
          << c.value;
    }
  }
}

}  // namespace
