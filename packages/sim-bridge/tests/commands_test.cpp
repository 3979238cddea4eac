// The 22 commands over scripted adapters registered as the set-up registers the real ones.
#include "plugin/commands.hpp"
#include "plugin/setup.hpp"

#include "other_user.hpp"
#include "support/sim_machine.hpp"
#include "support/test_adapter.hpp"

#include "sim_bridge/json.hpp"

#include "platform/process.hpp"

#include "shell/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace sim_bridge;
using shell::json;
using sim_bridge::testing::SimMachine;
using sim_bridge::testing::TestAdapter;
using namespace std::chrono_literals;

// The shape in which the bridge's own errors reach the page; argument errors are plain strings
// instead.
json error_json(std::string_view type, std::string_view message) { return json{{"message", message}, {"type", type}}; }

// A provider state set up over four scripted adapters that a test can steer directly. The state is
// built from the adapters, and members are initialised in the order they are declared, so state
// has to stay below them.
struct Bridge {
  std::shared_ptr<TestAdapter> iracing = std::make_shared<TestAdapter>(SimulatorKind::IRacing);
  std::shared_ptr<TestAdapter> lmu = std::make_shared<TestAdapter>(SimulatorKind::LeMansUltimate);
  std::shared_ptr<TestAdapter> rf2 = std::make_shared<TestAdapter>(SimulatorKind::RFactor2);
  std::shared_ptr<TestAdapter> ac = std::make_shared<TestAdapter>(SimulatorKind::AssettoCorsa);
  std::shared_ptr<ProviderState> state =
      plugin_setup({[this] { return iracing; }, [this] { return lmu; }, [this] { return rf2; }, [this] { return ac; }});

  // Looks a command up by its exact name and runs it through run_bridge_command, as opposed to
  // calling its body. An unknown name marks the test as failed but lets it go on, so an error is
  // still returned.
  shell::Reply call(std::string_view name, json args = json::object()) {
    for (const auto& command : bridge_commands()) {
      if (command.name != name) continue;
      shell::Invocation inv;
      inv.command = std::string(name);
      inv.payload = std::move(args);
      // Read as the page reads it: a reply written as text is parsed back to its tree.
      auto reply = run_bridge_command(command, inv, *state);
      if (reply) return shell::as_tree(*reply);
      return reply;
    }
    ADD_FAILURE() << "no command " << name;
    return std::unexpected(json("no such command"));
  }

  // Copies the index out, so the read access ends with the statement and a later write on the same
  // thread does not wait for it.
  std::optional<std::size_t> active() { return state->read()->active; }
  // Sets the index without connecting anything or checking the range, which lets tests make states
  // that auto_connect would not leave behind.
  void set_active(std::size_t index) { state->write()->active = index; }
};

// The getters that work without arguments. get_driver is left out because it needs a carIdx and
// would fail on that first; the tests call it separately.
const std::vector<std::string> kDataCommands{
    "get_telemetry", "get_extended_telemetry", "get_session", "get_standings", "get_player",
    "get_extras",    "get_capabilities"};

// Gives each command the least it needs to get past the argument check, so that a failure in these
// tests comes from the adapter or its absence. Commands not named here get an empty object.
json args_for(const std::string& command) {
  if (command == "get_driver" || command == "set_camera_target") return json{{"carIdx", 1}};
  if (command == "replay_set_speed") return json{{"speed", 2}};
  if (command == "replay_seek_frame") return json{{"frame", 10}};
  if (command == "set_camera_group") return json{{"groupId", 3}};
  return json::object();
}

TEST(BridgeSetup, RegistersFourAdaptersInOrderWithTheirLogLines) {
  shell::log::Capture log;
  Bridge bridge;
  // Holds read access until the test ends, so nothing below may write to the state.
  auto provider = bridge.state->read();
  ASSERT_EQ(provider->adapters.size(), 4u);
  std::vector<SimulatorKind> kinds;
  // The first dereference goes through the slot's read access to the shared pointer, the arrow
  // then to the adapter itself.
  for (const auto& slot : provider->adapters) kinds.push_back((*slot->read())->simulator());
  EXPECT_EQ(kinds, (std::vector<SimulatorKind>{SimulatorKind::IRacing, SimulatorKind::LeMansUltimate,
                                               SimulatorKind::RFactor2, SimulatorKind::AssettoCorsa}));
  ASSERT_TRUE(provider->iracing);
  // The iRacing handle must share the slot in the list and not have one of its own, or the two
  // ways to the adapter would not exclude each other.
  EXPECT_EQ(provider->iracing->slot, provider->adapters[0]);
  EXPECT_EQ(provider->iracing->adapter, bridge.iracing);
  EXPECT_FALSE(provider->active);

  std::vector<std::string> lines;
  // Filtering by target keeps log lines from other parts out of the exact comparison below.
  for (const auto& r : log.records())
    if (r.target == "sim_bridge::plugin") lines.push_back(r.message);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Registered iRacing adapter", "Registered Le Mans Ultimate adapter (native)",
                                      "Registered rFactor 2 adapter", "Registered Assetto Corsa adapter"}));
}

TEST(BridgeCommands, TheTwentyTwoNamesMatchExactly) {
  auto table = bridge_command_table();
  EXPECT_EQ(table.names().size(), 22u);
  for (const auto& command : bridge_commands()) EXPECT_TRUE(table.contains(command.name)) << command.name;
  // Names are matched whole and by case: a capital letter, a trailing space, a hyphen for an
  // underscore or an empty name finds nothing.
  for (auto near_miss : {"Get_telemetry", "get_telemetry ", "GET_SESSION", "auto-connect", ""})
    EXPECT_FALSE(table.contains(near_miss)) << near_miss;
}

TEST(BridgeCommands, WithoutAnActiveAdapterEveryGetterRejectsNotConnected) {
  Bridge bridge;
  for (const auto& name : kDataCommands) {
    auto reply = bridge.call(name);
    ASSERT_FALSE(reply) << name;
    // Standings have a message of their own; the other getters share one.
    auto message = name == "get_standings" ? "No active connection for standings" : "No active connection";
    // Comparing the texts checks the order of the keys too, not just their values.
    EXPECT_EQ(shell::to_text(reply.error()), shell::to_text(error_json("notConnected", message))) << name;
  }
  EXPECT_EQ(bridge.call("get_driver", {{"carIdx", 4}}).error(), error_json("notConnected", "No active connection"));
  // The rejection comes before any adapter is asked, so not even the first registered one has seen
  // a call.
  EXPECT_TRUE(bridge.iracing->calls().empty());
}

TEST(BridgeCommands, AnActiveIndexBeyondTheListCountsAsNone) {
  Bridge bridge;
  // Four adapters give the indexes 0 to 3. For 9, active_slot returns null, just as it does when
  // no index is set.
  bridge.set_active(9);
  EXPECT_EQ(bridge.call("get_session").error(), error_json("notConnected", "No active connection"));
}

TEST(BridgeCommands, GettersAnswerWithTheActiveAdaptersRecords) {
  Bridge bridge;
  // Each record gets a value that differs from a fresh one, so that a reply made from defaults or
  // from another adapter would not match.
  bridge.rf2->set_connected(true);
  bridge.rf2->telemetry.gear = 3;
  bridge.rf2->session.car_count = 12;
  bridge.rf2->standings.updated_at = 77;
  bridge.rf2->player.name = "Me";
  bridge.rf2->extras = extras::RFactor2{};
  // The index follows the order of registration: iRacing 0, Le Mans Ultimate 1, rFactor 2 2,
  // Assetto Corsa 3.
  bridge.set_active(2);

  // The expected record is turned into a tree as well, because call gives replies back in that
  // form.
  EXPECT_EQ(*bridge.call("get_telemetry"), shell::as_tree(to_json(bridge.rf2->telemetry)));
  EXPECT_EQ(*bridge.call("get_extended_telemetry"), shell::as_tree(to_json(bridge.rf2->extended)));
  EXPECT_EQ(*bridge.call("get_session"), shell::as_tree(to_json(bridge.rf2->session)));
  EXPECT_EQ(*bridge.call("get_standings"), shell::as_tree(to_json(bridge.rf2->standings)));
  EXPECT_EQ((*bridge.call("get_player"))["name"], "Me");
  EXPECT_EQ((*bridge.call("get_extras"))["sim"], "rFactor2");
  EXPECT_EQ((*bridge.call("get_capabilities"))["simulator"], "rFactor2");
  // A negative index is a valid i32, so it passes the argument check and reaches the adapter as it
  // is.
  EXPECT_EQ((*bridge.call("get_driver", {{"carIdx", -1}}))["carIdx"], -1);
  EXPECT_TRUE(bridge.iracing->calls().empty());
}

TEST(BridgeCommands, AdapterErrorsPassThroughUnchanged) {
  Bridge bridge;
  bridge.set_active(3);  // Assetto Corsa, not connected
  for (const auto& name : kDataCommands) {
    if (name == "get_capabilities") continue;  // cannot fail once an adapter is active
    // The error is the adapter's own, not the "No active connection" given when no adapter is
    // active.
    EXPECT_EQ(bridge.call(name).error(), to_json(bridge.ac->not_connected())) << name;
  }
}

TEST(BridgeCommands, AThrowingAdapterGivesAnInternalErrorAndFreesTheLocks) {
  Bridge bridge;
  bridge.ac->set_connected(true);
  // The exception is thrown while the command is reading from the adapter. It has to come back as
  // an ordinary "internal" error with the exception's text as its message.
  bridge.ac->throw_on_read = true;
  bridge.set_active(3);
  EXPECT_EQ(bridge.call("get_session").error(), error_json("internal", "reader broke"));
  // Both locks were released: a writer gets through.
  bridge.set_active(2);
  EXPECT_EQ(bridge.active(), 2u);
}

// iRacing is connected and active here, so a command that got past its argument check would leave
// a trace in the adapter's calls. The final check that there are none proves the order.
TEST(BridgeCommands, ArgumentsAreCheckedBeforeAnyAdapterIsReached) {
  Bridge bridge;
  bridge.iracing->set_connected(true);
  bridge.set_active(0);
  struct Case {
    std::string command;
    json args;
    std::string message;
  };
  // Wrong types and values out of range are told apart: 3.5 is an "invalid type" for an i32, while
  // 2147483648, one more than the largest i32, is an "invalid value". Simulator names are matched
  // by case, so "iracing" is an unknown variant.
  const std::vector<Case> cases{
      {"get_driver", json::object(),
       "invalid args `carIdx` for command `get_driver`: command get_driver missing required key carIdx"},
      {"get_driver",
       {{"carIdx", "3"}},
       "invalid args `carIdx` for command `get_driver`: invalid type: string \"3\", expected i32"},
      {"get_driver",
       {{"carIdx", 3.5}},
       "invalid args `carIdx` for command `get_driver`: invalid type: floating point `3.5`, expected i32"},
      {"get_driver",
       {{"carIdx", 2147483648ll}},
       "invalid args `carIdx` for command `get_driver`: invalid value: integer `2147483648`, expected i32"},
      {"replay_seek_frame",
       {{"frame", 1.5}},
       "invalid args `frame` for command `replay_seek_frame`: invalid type: floating point `1.5`, expected i32"},
      {"replay_seek_frame",
       {{"frame", 3000000000ll}},
       "invalid args `frame` for command `replay_seek_frame`: invalid value: integer `3000000000`, expected i32"},
      {"replay_set_speed",
       {{"speed", "fast"}},
       "invalid args `speed` for command `replay_set_speed`: invalid type: string \"fast\", expected f32"},
      {"set_camera_group",
       {{"groupId", nullptr}},
       "invalid args `groupId` for command `set_camera_group`: invalid type: null, expected i32"},
      {"connect_sim",
       {{"simulator", "iracing"}},
       "invalid args `simulator` for command `connect_sim`: unknown variant `iracing`, expected one of `iRacing`, "
       "`leMansUltimate`, `assettoCorsa`, `acc`, `rFactor2`, `automobilista2`, `dirtRally2`, `raceRoom`, `beamNG`, "
       "`unknown`"},
      {"connect_sim",
       {{"simulator", 0}},
       "invalid args `simulator` for command `connect_sim`: invalid type: integer `0`, expected string or map"},
      {"configure_sim",
       {{"simulator", "iRacing"}, {"key", "k"}},
       "invalid args `value` for command `configure_sim`: command configure_sim missing required key value"},
      {"configure_sim",
       {{"simulator", "iRacing"}, {"key", 1}, {"value", "v"}},
       "invalid args `key` for command `configure_sim`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto reply = bridge.call(c.command, c.args);
    ASSERT_FALSE(reply) << c.command << " " << c.args.dump();
    // Argument errors are a bare JSON string, without the message and type keys of a bridge error.
    EXPECT_EQ(reply.error(), json(c.message)) << c.command << " " << c.args.dump();
  }
  EXPECT_TRUE(bridge.iracing->calls().empty());
}

TEST(BridgeCommands, ReplayAndCameraGoToIRacingWhicheverAdapterIsActive) {
  Bridge bridge;
  // Assetto Corsa is connected and active, so a command sent to the active adapter would not
  // return iRacing's error below.
  bridge.ac->set_connected(true);
  bridge.set_active(3);
  // iRacing not connected: its own error, for all nine.
  for (auto name : {"get_replay_position", "replay_play", "replay_pause", "replay_set_speed", "replay_seek_frame",
                    "get_camera_groups", "get_current_camera", "set_camera_group", "set_camera_target"}) {
    EXPECT_EQ(bridge.call(name, args_for(name)).error(), to_json(bridge.iracing->not_connected())) << name;
  }

  bridge.iracing->set_connected(true);
  // Filled in only now, after the refusals above, so that the three getters have distinct records
  // to return.
  bridge.iracing->replay = {5, 10, 1.5, 2.0f, true};
  bridge.iracing->groups = {{1, "Nose", {{1, "CamNose"}}}};
  bridge.iracing->camera = {1, 1, 0, "Nose", "Cam1"};
  EXPECT_EQ(*bridge.call("get_replay_position"), shell::as_tree(to_json(bridge.iracing->replay)));
  EXPECT_EQ(*bridge.call("get_camera_groups"), shell::as_tree(to_json(bridge.iracing->groups)));
  EXPECT_EQ(*bridge.call("get_current_camera"), shell::as_tree(to_json(bridge.iracing->camera)));
  for (auto name : {"replay_play", "replay_pause", "replay_set_speed", "replay_seek_frame", "set_camera_group",
                    "set_camera_target"})
    EXPECT_EQ(*bridge.call(name, args_for(name)), json(nullptr)) << name;
  auto calls = bridge.iracing->calls();
  // The argument was the integer 2. It is accepted for an f32 and recorded in the six-decimal form
  // of a float.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "replay_set_speed 2.000000"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_camera_target 1"), calls.end());
  // Reaching iRacing in this way does not make it the active adapter.
  EXPECT_EQ(bridge.active(), 3u);
}

TEST(BridgeCommands, ReplayAndCameraWithoutIRacingAreUnavailable) {
  ProviderState state;
  // Added through register_adapter, which leaves the iRacing handle empty; only register_iracing
  // fills it.
  state.write()->register_adapter(std::make_shared<TestAdapter>(SimulatorKind::AssettoCorsa));
  for (const auto& command : bridge_commands()) {
    std::string name(command.name);
    // The commands are picked by name, so a new one with "replay" or "camera" in its name is
    // tested here too and must give the matching message.
    bool replay = name.find("replay") != std::string::npos;
    bool camera = name.find("camera") != std::string::npos;
    if (!replay && !camera) continue;
    shell::Invocation inv;
    inv.command = name;
    inv.payload = args_for(name);
    // Runs the command's body directly on a state made by hand, without the Bridge helper, whose
    // set-up would register iRacing.
    auto reply = command.body(inv, state);
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.error(), error_json("featureUnavailable",
                                        replay ? "Replay control not available" : "Camera control not available"))
        << name;
  }
}

// ---- connection commands ----------------------------------------------------------------------

TEST(ConnectionCommands, ConnectSimConnectsTheMatchingAdapterWithoutMakingItActive) {
  Bridge bridge;
  auto reply = bridge.call("connect_sim", {{"simulator", "rFactor2"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["connected"], true);
  EXPECT_EQ((*reply)["adapter"], "rFactor 2");
  EXPECT_TRUE(bridge.rf2->is_connected());
  // Connecting and activating are separate: after connect_sim the getters still find no active
  // adapter.
  EXPECT_FALSE(bridge.active());

  // An adapter's connect error is returned with its type and message intact, unlike in
  // auto_connect, which replies with an explanation.
  bridge.lmu->connect_error = BridgeError::timeout("LMU_Data not found");
  EXPECT_EQ(bridge.call("connect_sim", {{"simulator", "leMansUltimate"}}).error(),
            error_json("timeout", "LMU_Data not found"));
}

TEST(ConnectionCommands, ASimulatorWithoutAdapterIsNamedByItsDebugName) {
  Bridge bridge;
  EXPECT_EQ(bridge.call("connect_sim", {{"simulator", "unknown"}}).error(),
            error_json("notConnected", "No adapter for Unknown"));
  // The map form of a simulator is read as well. The message then uses the debug name "Acc" and
  // not the display name "Assetto Corsa Competizione".
  EXPECT_EQ(bridge.call("connect_sim", {{"simulator", {{"acc", nullptr}}}}).error(),
            error_json("notConnected", "No adapter for Acc"));
  EXPECT_EQ(bridge.call("configure_sim", {{"simulator", "beamNG"}, {"key", "k"}, {"value", "v"}}).error(),
            error_json("notConnected", "No adapter for BeamNG"));
}

TEST(ConnectionCommands, ConfigureSimConfiguresThenApplies) {
  Bridge bridge;
  auto reply =
      bridge.call("configure_sim", {{"simulator", "assettoCorsa"}, {"key", "install_dir"}, {"value", "D:\\AC"}});
  ASSERT_TRUE(reply);
  // The reply is the status that apply_config returns, since configure itself returns nothing.
  // That is why a setting has to be applied before the page can learn of its effect.
  EXPECT_EQ((*reply)["warnings"], json::array({"configured"}));
  EXPECT_EQ(bridge.ac->settings(), (std::vector<std::pair<std::string, std::string>>{{"install_dir", "D:\\AC"}}));
  // The setting goes to the named simulator alone, although no adapter is active.
  EXPECT_TRUE(bridge.iracing->settings().empty());

  // The empty value in this call is not refused as an argument; the error comes from applying the
  // settings.
  bridge.ac->apply_error = BridgeError::parse_error("bad folder");
  EXPECT_EQ(bridge.call("configure_sim", {{"simulator", "assettoCorsa"}, {"key", "k"}, {"value", ""}}).error(),
            error_json("parseError", "bad folder"));
}

TEST(ConnectionCommands, DisconnectAllReachesEveryAdapterEvenWhenOneFails) {
  Bridge bridge;
  for (auto* a : {&bridge.iracing, &bridge.lmu, &bridge.rf2, &bridge.ac}) (*a)->set_connected(true);
  // The failing adapter is second in the list, so the two after it show that the loop goes on. The
  // command still replies with null and does not report the failure.
  bridge.lmu->disconnect_error = BridgeError::internal("stuck");
  bridge.set_active(1);
  EXPECT_EQ(*bridge.call("disconnect_all"), json(nullptr));
  for (auto* a : {&bridge.iracing, &bridge.lmu, &bridge.rf2, &bridge.ac}) EXPECT_FALSE((*a)->is_connected());
  EXPECT_EQ(bridge.active(), 1u);
  // The active index stays; the adapter now answers with its own error.
  EXPECT_EQ(bridge.call("get_session").error(), to_json(bridge.lmu->not_connected()));
}

// Covers the four kinds of entry: not running, running without its page, already connected, and
// running with its page.
TEST(ConnectionCommands, AvailableSimsMarksDetectedSimulators) {
  SimMachine machine;
  machine.run("Le Mans Ultimate.exe");
  // Automobilista 2 is detected but has no adapter, so it adds no entry: the list has one for each
  // registered adapter, in their order.
  machine.run("AMS2AVX.exe");
  machine.run("acs.exe");
  machine.publish("Local\\acpmf_physics");
  Bridge bridge;
  bridge.rf2->set_connected(true);

  auto reply = bridge.call("get_available_sims");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), 4u);
  const auto& list = *reply;
  // iRacing is not running, so its own status is passed on without changes.
  EXPECT_EQ(list[0], shell::as_tree(to_json(bridge.iracing->status())));
  EXPECT_EQ(list[1]["simulator"], "leMansUltimate");
  EXPECT_EQ(list[1]["detected"], true);
  EXPECT_EQ(list[1]["connected"], false);
  EXPECT_EQ(list[1]["adapter"], "le mans ultimate.exe");
  // The process is there but LMU_Data is not, which is what the waiting text stands for. Assetto
  // Corsa below has its page and so has no error.
  EXPECT_EQ(list[1]["error"], "Simulator detected, waiting for telemetry data");
  // A connected adapter's status is left alone, even though no rFactor 2 process was found.
  EXPECT_EQ(list[2], shell::as_tree(to_json(bridge.rf2->status())));
  EXPECT_EQ(list[3]["detected"], true);
  EXPECT_EQ(list[3]["adapter"], "acs.exe");
  EXPECT_EQ(list[3]["error"], nullptr);
}

// A page another user made under the game's name is never read: the status says so rather than
// "waiting for telemetry data" for as long as the game runs.
TEST(ConnectionCommands, APageOfAnotherUserIsNamedInTheStatus) {
  SimMachine machine;
  machine.run("iRacingSim64DX11.exe");
  if (!machine.publish_as(vantorel::testing::kOtherUser, "Local\\IRSDKMemMapFileName"))
    GTEST_SKIP() << "only root can give a page to another user";
  Bridge bridge;
  // The list and auto_connect word the same finding differently, so both texts are checked.
  auto listed = bridge.call("get_available_sims");
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0]["detected"], true);
  EXPECT_EQ((*listed)[0]["error"],
            "Simulator detected, but its shared memory belongs to another user of this computer");
  // The command succeeds with a status that explains the problem; it does not reject.
  auto chosen = bridge.call("auto_connect");
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)["error"],
            "iRacing process detected, but its shared memory belongs to another user of this computer.");
  EXPECT_FALSE(bridge.iracing->is_connected());
}

TEST(AutoConnect, NothingRegistered) {
  ProviderState empty;
  shell::Invocation inv;
  inv.command = "auto_connect";
  // Picks auto_connect by its position, so moving rows in the command table would make this line
  // run a different command.
  auto reply = bridge_commands()[2].body(inv, empty);
  EXPECT_EQ(reply.error(), error_json("notConnected", "No adapters registered"));
}

TEST(AutoConnect, AnAlreadyConnectedAdapterBecomesActiveWithoutDetection) {
  // Records what is started through the process runner while the scope lasts. Its empty list at
  // the end shows that nothing was started that way.
  auto recorder = std::make_shared<platform::process::Recorder>();
  platform::process::ScopedRunner scope(recorder);
  Bridge bridge;
  // Assetto Corsa is connected first but Le Mans Ultimate stands earlier in the list, and the
  // earlier one is chosen: index 1, not 3.
  bridge.ac->set_connected(true);
  bridge.lmu->set_connected(true);
  auto reply = bridge.call("auto_connect");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, shell::as_tree(to_json(bridge.lmu->status())));
  EXPECT_EQ(bridge.active(), 1u);
  EXPECT_TRUE(recorder->calls().empty());
}

TEST(AutoConnect, DetectsConnectsAndActivatesIRacing) {
  SimMachine machine;
  machine.run("iRacingSim64DX11.exe");
  machine.publish("Local\\IRSDKMemMapFileName");
  Bridge bridge;
  shell::log::Capture log;
  auto reply = bridge.call("auto_connect");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, shell::as_tree(to_json(bridge.iracing->status())));
  EXPECT_EQ(bridge.active(), 0u);
  // The log uses the debug name, "IRacing", where the page would see "iRacing".
  EXPECT_TRUE(log.contains("Detected IRacing (api_available=true)"));
  EXPECT_TRUE(log.contains("Connected to IRacing"));
  // Works because auto_connect also made the adapter active; after connect_sim this getter would
  // still be refused.
  EXPECT_TRUE(bridge.call("get_telemetry"));
}

TEST(AutoConnect, ExplainsWhatIsRunningButCannotBeConnected) {
  struct Case {
    std::vector<std::string> running, pages;
    std::string simulator, adapter, error;
  };
  // The text depends on whether the page was there. With it, the game is said to be running
  // without an active session; without it, the shared memory is said to be missing, and iRacing
  // gets a wording of its own with no plugin to install.
  const std::vector<Case> cases{
      {{"AC2-Win64-Shipping.exe"},
       {"Local\\acpmf_physics"},
       "acc",
       "AC2-Win64-Shipping.exe",
       "Assetto Corsa Competizione is running but not in an active session yet. Recording will start automatically "
       "when you go on track."},
      {{"rFactor2.exe"},
       {},
       "rFactor2",
       "rFactor2.exe",
       "rFactor 2 process detected but shared memory API unavailable. Install the rF2SharedMemoryMapPlugin in the "
       "Plugins folder."},
      {{"lmu.exe"},
       {},
       "leMansUltimate",
       "lmu.exe",
       "Le Mans Ultimate process detected but shared memory API unavailable. Install the rF2SharedMemoryMapPlugin in "
       "the Plugins folder."},
      {{"iRacingSim64DX11.exe"},
       {},
       "iRacing",
       "iRacingSim64DX11.exe",
       "iRacing process detected but shared memory is not available yet."},
      // Both probe the same page; acc is preferred, and has no adapter.
      {{"acs.exe", "acc.exe"},
       {"Local\\acpmf_physics"},
       "acc",
       "AC2-Win64-Shipping.exe",
       "Assetto Corsa Competizione is running but not in an active session yet. Recording will start automatically "
       "when you go on track."},
      {{"AMS2.exe"},
       {"$pcars2$"},
       "automobilista2",
       "AMS2AVX.exe",
       "Automobilista 2 is running but not in an active session yet. Recording will start automatically when you go "
       "on track."},
  };
  for (const auto& c : cases) {
    SimMachine machine;
    for (const auto& p : c.running) machine.run(p);
    for (const auto& p : c.pages) machine.publish(p);
    Bridge bridge;
    auto reply = bridge.call("auto_connect");
    ASSERT_TRUE(reply) << c.simulator;
    // A whole status is expected even for simulators that have no adapter, so it has to be made
    // from the detection. Its adapter field holds the reported process name.
    json want{{"simulator", c.simulator}, {"detected", true}, {"connected", false},  {"quality", 0.0},
              {"lastUpdate", nullptr},    {"error", c.error}, {"adapter", c.adapter}};
    EXPECT_EQ(shell::to_text(*reply), shell::to_text(want));
    // An explanation is not a connection, so the getters stay refused afterwards.
    EXPECT_FALSE(bridge.active());
  }
}

TEST(AutoConnect, AvailabilityWinsOverThePreferenceOrder) {
  SimMachine machine;
  machine.run("iRacingSim64DX11.exe");  // memory not there yet
  machine.run("acs.exe");
  machine.publish("Local\\acpmf_physics");
  Bridge bridge;
  auto reply = bridge.call("auto_connect");
  // iRacing comes first in detection but has no page, so Assetto Corsa is taken. The last check
  // shows that iRacing was not even tried.
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["simulator"], "assettoCorsa");
  EXPECT_EQ((*reply)["connected"], true);
  EXPECT_EQ(bridge.active(), 3u);
  EXPECT_TRUE(bridge.iracing->calls().empty());
}

TEST(AutoConnect, AFailedConnectIsLoggedAndExplained) {
  SimMachine machine;
  machine.run("rFactor2.exe");
  machine.publish("$rFactor2SMMP_Telemetry$");
  Bridge bridge;
  // The page is there, so the connect is really tried and then fails. The cause goes to the log
  // with the prefix from BridgeError::text, while the page gets the explanation that no session is
  // active.
  bridge.rf2->connect_error = BridgeError::timeout("no telemetry");
  shell::log::Capture log;
  auto reply = bridge.call("auto_connect");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["connected"], false);
  EXPECT_EQ((*reply)["adapter"], "rFactor2.exe");
  EXPECT_EQ((*reply)["error"],
            "rFactor 2 is running but not in an active session yet. Recording will start automatically when you go on "
            "track.");
  EXPECT_TRUE(log.contains("Failed to connect to RFactor2: Timeout: no telemetry"));
  EXPECT_FALSE(bridge.active());
}

// RaceRoom alone counts as nothing found, although detection reports it: the answer is the same as
// on an idle machine.
TEST(AutoConnect, NothingOrOnlyRaceRoomRunning) {
  for (bool raceroom : {false, true}) {
    SimMachine machine;
    machine.run("bash");
    if (raceroom) machine.run("RRRE64.exe");
    Bridge bridge;
    // An index left from before must not outlive a failed auto_connect, so one is set here and
    // expected to be gone below.
    bridge.set_active(2);
    EXPECT_EQ(bridge.call("auto_connect").error(), error_json("notConnected", "No simulator detected or running"));
    EXPECT_FALSE(bridge.active());
  }
}

// A connect can wait seconds (Assetto Corsa in its menus, its pages there but no session): the
// other commands answer meanwhile, the getters with no adapter active, and the simulator list
// with what runs.
TEST(AutoConnect, NoCommandWaitsBehindAConnect) {
  SimMachine machine;
  machine.run("iRacingSim64DX11.exe");
  machine.publish("Local\\IRSDKMemMapFileName");
  Bridge bridge;
  // Keeps connect from returning until release_connect is called. The loop below then waits until
  // the connect has been entered, so the commands that follow surely overlap with it.
  bridge.iracing->hold_connect();
  auto connecting = std::async(std::launch::async, [&] { return bridge.call("auto_connect"); });
  while (!bridge.iracing->connect_entered()) std::this_thread::sleep_for(1ms);

  // Made on threads of their own, so that a command held back fails the test instead of hanging it.
  auto meanwhile = [&](std::string_view name) {
    auto call = std::async(std::launch::async, [&bridge, name] { return bridge.call(name); });
    // After ten seconds the failure is noted and the connect released, since the held-back command
    // could not finish otherwise and get() below would wait for ever.
    if (call.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << name << " waited behind the connect";
      bridge.iracing->release_connect();
    }
    return call.get();
  };
  // The adapter is busy connecting, yet its entry must still name the simulator and show it as
  // detected and not connected.
  auto sims = meanwhile("get_available_sims");
  ASSERT_TRUE(sims);
  EXPECT_EQ((*sims)[0]["simulator"], "iRacing");
  EXPECT_EQ((*sims)[0]["detected"], true);
  EXPECT_EQ((*sims)[0]["connected"], false);
  // The index is not set until the connect has succeeded, so meanwhile the getters give the usual
  // refusal at once.
  EXPECT_EQ(meanwhile("get_telemetry").error(), error_json("notConnected", "No active connection"));
  EXPECT_EQ(meanwhile("get_session").error(), error_json("notConnected", "No active connection"));

  bridge.iracing->release_connect();
  ASSERT_TRUE(connecting.get());
  // With the connect released and its reply collected, the adapter is active and the same getter
  // now answers.
  EXPECT_EQ(bridge.active(), 0u);
  auto telemetry = bridge.call("get_telemetry");
  ASSERT_TRUE(telemetry);
  EXPECT_EQ(*telemetry, shell::as_tree(to_json(bridge.iracing->telemetry)));
}

// Each bridge lets one attempt of its own run at a time: a connect still waiting for its game in
// one does not hold back another's.
TEST(AutoConnect, AConnectOfOneBridgeHoldsBackNoOther) {
  SimMachine machine;
  machine.run("iRacingSim64DX11.exe");
  machine.publish("Local\\IRSDKMemMapFileName");
  // Both bridges see the same running game and page, but each has its own adapters and state, so
  // only something shared between bridges could make one wait for the other.
  Bridge waiting, other;
  waiting.iracing->hold_connect();
  auto connecting = std::async(std::launch::async, [&] { return waiting.call("auto_connect"); });
  while (!waiting.iracing->connect_entered()) std::this_thread::sleep_for(1ms);

  auto call = std::async(std::launch::async, [&] { return other.call("auto_connect"); });
  // The result is stored before the release, because afterwards even a call that had been held
  // back would finish.
  const bool answered = call.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the other bridge waited behind the connect";
  // Released before either get(), so the test ends even when the expectation above has failed.
  waiting.iracing->release_connect();
  EXPECT_TRUE(call.get());
  EXPECT_EQ(other.active(), 0u);
  EXPECT_TRUE(connecting.get());
}

TEST(AutoConnect, ASecondCallFindsTheFirstOnesAdapterConnected) {
  SimMachine machine;
  machine.run("acs.exe");
  machine.publish("Local\\acpmf_physics");
  Bridge bridge;
  // Which of the two calls runs first is left open. The later one finds the adapter connected and
  // returns its status, so the replies are equal and the adapter sees one connect, not two.
  auto first = std::async(std::launch::async, [&] { return bridge.call("auto_connect"); });
  auto second = std::async(std::launch::async, [&] { return bridge.call("auto_connect"); });
  EXPECT_EQ(*first.get(), *second.get());
  auto calls = bridge.ac->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "connect"), 1);
}

}  // namespace

namespace {

// With fair locks, a path that took a read lock it already held would hang as soon as a
// writer queued between the two takes; readers and writers interleaved here must all finish.
TEST(BridgeLocks, ReadersAndWritersInterleavedAllFinish) {
  SimMachine machine;
  machine.run("acs.exe");
  machine.publish("Local\\acpmf_physics");
  Bridge bridge;
  // Set by the test's thread and read by the writer's, hence atomic.
  std::atomic<bool> stop{false};
  auto writer = std::async(std::launch::async, [&] {
    // At least one round even when the readers are done before this thread is first
    // scheduled (a loaded machine).
    do {
      // Each round changes the state twice: auto_connect connects the adapter and makes it active,
      // and disconnect_all then disconnects it, so the next round has to connect again.
      EXPECT_TRUE(bridge.call("auto_connect"));
      bridge.call("disconnect_all");
    } while (!stop);
  });
  std::vector<std::future<void>> readers;
  for (int t = 0; t < 3; ++t)
    readers.push_back(std::async(std::launch::async, [&, t] {
      // A mix of paths through the locks: the active adapter, the whole list with detection, and
      // the iRacing handle. The replies are not checked, as they depend on where the writer
      // happens to be.
      const std::vector<std::string> names{"get_telemetry", "get_available_sims", "get_current_camera", "get_session"};
      // Adding t gives each thread a different first command: get_telemetry for 0,
      // get_available_sims for 1, get_current_camera for 2. Different commands thus meet the
      // writer at the same time.
      for (int i = 0; i < 150; ++i) bridge.call(names[(i + t) % names.size()], json::object());
    }));
  // The readers are collected before stop is set, so the writer keeps taking its locks for as long
  // as any of them is still reading. A deadlock shows as a test that hangs here.
  for (auto& r : readers) r.get();
  stop = true;
  writer.get();
}

}  // namespace
