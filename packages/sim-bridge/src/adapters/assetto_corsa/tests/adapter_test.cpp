/*
 * Runs the real adapter against fake shared memory pages and a temporary install tree, from
 * connecting through reading to each way a connection ends. A test publishes pages, connects, then
 * changes the pages and waits until the adapter, which reads on its own, shows the change. Waiting
 * is done by polling with a limit, and each physics packet carries a recognisable rpm so that an
 * old reading is not mistaken for the new one. Pages must be published before connecting, and log
 * captures must start before the event whose line they look for.
 */
#include "adapters/assetto_corsa/assetto_corsa_adapter.hpp"

#include "ac_install_tree.hpp"
#include "ac_test_pages.hpp"

#include "platform/shm_testing.hpp"
#include "shell/log.hpp"
#include "sim_bridge/adapters.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

namespace acs = sim_bridge::assetto_corsa;
namespace dac = dashvane::assetto_corsa;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim_bridge::BridgeErrorKind;

namespace {

// Short waits so that the suite stays fast; the defaults are checked on their own. The game
// runs with no process of its own here: the quit watch is kept out of the suite's way.
constexpr acs::AcTiming kFast{std::chrono::milliseconds(1000),
                              std::chrono::milliseconds(800),
                              std::chrono::milliseconds(2),
                              std::chrono::milliseconds(1),
                              50,
                              std::chrono::hours(1)};

// Polls every 2 ms, so the condition is called many times and must bear that. The default limit
// leaves ample room above the 800 ms stale limit of kFast, which several tests wait for.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 3s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last look, so a condition that came true during the final sleep still counts.
  return condition();
}

// Gives each test its own memory folder, machine, game and unconnected adapter. The pages are
// filled in but not published, and the install folder exists but the adapter is not told of it.
class AcAdapterTest : public ::testing::Test {
 protected:
  AcAdapterTest() {
    // The ids set here must match the folders written to the content tree below; otherwise the
    // adapter finds no description and the name checks fail.
    dac::testing::set_text(game_.static_page.carModel, u"ks_porsche_911_gt3_r");
    dac::testing::set_text(game_.static_page.track, u"monza");
    dac::testing::set_text(game_.static_page.trackConfiguration, u"gp");
    dac::testing::set_text(game_.static_page.playerName, u"Ada");
    dac::testing::set_text(game_.static_page.playerSurname, u"Lovelace");
    game_.static_page.maxRpm = 9000;
    game_.static_page.numCars = 3;
    // Lies outside the tree's Steam folder, so a test that wants display names has to name it
    // through "install_dir".
    install_ = tree_.make_game(tree_.root() / "assettocorsa");
    tree_.write_car(install_, "ks_porsche_911_gt3_r", R"({"name": "Porsche 911 GT3 R", "class": "GT3"})");
    tree_.write_track(install_, "monza", "gp", R"({"name": "Monza", "country": "Italy"})");
  }

  // A new physics packet, and the adapter has published it. The fixture's rpm marks the packet
  // (1000 + its number), so a reading shows which packet it came from.
  void tick(const std::function<void(dac::AcPhysicsPage&)>& change = {}) {
    // Runs before the rpm is set, so a change cannot overwrite the marker.
    if (change) change(game_.physics);
    // The marker is written before the packet counter moves, hence the + 1: with the counter at 4,
    // the next packet is 5 and carries 1005.
    game_.physics.rpms = 1000 + game_.physics.packetId + 1;
    game_.next_physics_packet();
    const auto marker = static_cast<float>(game_.physics.rpms);
    // The getter can return an error while disconnected, so the reading is tested before its rpm.
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(eventually([&] {
      const auto t = adapter_->get_telemetry();
      return t && t->rpm == marker;
    }));
  }

  // Replaces the adapter, so it belongs before connecting, and before configure as well, since
  // settings given to the old adapter go with it.
  void use_timing(acs::AcTiming timing) { adapter_ = std::make_unique<acs::AssettoCorsaAdapter>(timing); }

  void connect_live() {
    // Without published pages connect would wait out its limit and fail.
    game_.publish_all();
    ASSERT_TRUE(adapter_->connect().has_value());
  }

  // The order of these members matters. They are destroyed in reverse, so the adapter goes first,
  // while the pages, the environment and the folders it reads still exist.
  platform::shm::ScopedFolder shm_;
  acs::testing::InstallTree tree_;
  dac::testing::FakeGame game_;
  fs::path install_;
  std::unique_ptr<acs::AssettoCorsaAdapter> adapter_ = std::make_unique<acs::AssettoCorsaAdapter>(kFast);
};

TEST_F(AcAdapterTest, AFreshAdapterIsDisconnectedAndEveryGetterSaysSo) {
  EXPECT_FALSE(adapter_->is_connected());
  const auto status = adapter_->status();
  EXPECT_EQ(status.simulator, sim_bridge::SimulatorKind::AssettoCorsa);
  EXPECT_FALSE(status.detected);
  EXPECT_FALSE(status.connected);
  // Quality is 0 without a connection; a connected adapter reports 1, as a later test checks.
  EXPECT_EQ(status.quality, 0.0f);
  EXPECT_TRUE(status.warnings.empty());
  EXPECT_EQ(status.adapter, "Assetto Corsa (dashvane)");

  // Compared as a whole, so each getter must give the same kind of error as well as the same text.
  const sim_bridge::BridgeError expected{BridgeErrorKind::NotConnected, "AC not connected"};
  EXPECT_EQ(adapter_->get_telemetry().error(), expected);
  EXPECT_EQ(adapter_->get_extended_telemetry().error(), expected);
  EXPECT_EQ(adapter_->get_session().error(), expected);
  EXPECT_EQ(adapter_->get_standings().error(), expected);
  EXPECT_EQ(adapter_->get_driver(0).error(), expected);
  EXPECT_EQ(adapter_->get_player().error(), expected);
  EXPECT_EQ(adapter_->get_extras().error(), expected);
}

TEST_F(AcAdapterTest, TheDefaultsAreTheAdaptersOwnAndTheFactoryBuildsIt) {
  // These numbers work together: 50 off reads with 50 ms between them ride out about 2.5 s of
  // status off, well before the 10 s stale limit, and a 16 ms pause allows about 62 updates a
  // second, which fits the advertised rate of 60.
  const acs::AcTiming defaults;
  EXPECT_EQ(defaults.connect_limit, 5s);
  EXPECT_EQ(defaults.stale_limit, 10s);
  EXPECT_EQ(defaults.off_pause, 50ms);
  EXPECT_EQ(defaults.publish_pause, 16ms);
  EXPECT_EQ(defaults.off_reads_limit, 50u);
  const auto adapter = sim_bridge::make_assetto_corsa_adapter();
  EXPECT_EQ(adapter->simulator(), sim_bridge::SimulatorKind::AssettoCorsa);
  const auto caps = adapter->capabilities();
  EXPECT_EQ(caps.adapter_name, "Assetto Corsa (dashvane)");
  EXPECT_EQ(caps.telemetry_rate, 60u);
  EXPECT_TRUE(caps.extended_telemetry && caps.fuel_calculations && caps.sector_times && caps.car_info);
  EXPECT_FALSE(caps.gap_calculations || caps.license_info || caps.replay_control || caps.settings_control);
}

TEST_F(AcAdapterTest, ConnectFailsWithItsTextsWhenTheGameIsAbsentOrTheLayoutIsNot) {
  const auto started = std::chrono::steady_clock::now();
  auto result = adapter_->connect();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (sim_bridge::BridgeError{BridgeErrorKind::NotConnected, "AC connection timed out"}));
  // With no pages at all connect keeps trying for its whole limit and does not give up at the
  // first miss, since the game may still be starting.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kFast.connect_limit);
  EXPECT_FALSE(adapter_->is_connected());

  // One step above the accepted range of 1.0 to 1.7. The pages exist this time, so the failure
  // names the version instead of a timeout.
  dac::testing::set_text(game_.static_page.smVersion, u"1.8");
  game_.publish_all();
  result = adapter_->connect();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "AC not running or shared memory version mismatch: Expected shared memory major version in 1.0 - 1.7 "
            "range, got 1.8");
  EXPECT_FALSE(adapter_->is_connected());

  // The version is made valid again, so that only the page size can cause the next failure.
  dac::testing::set_text(game_.static_page.smVersion, u"1.7");
  game_.publish_all();
  // Replaces the physics page after the others are out: 31 bytes is one short of the 32 needed,
  // the closest size that must be refused.
  game_.publish_physics(31);
  result = adapter_->connect();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "AC not running or shared memory version mismatch: Shared memory page Local\\acpmf_physics is too small: "
            "31 bytes, 32 needed");
}

// Before the first new packet the getters already answer from the pages as connect read them:
// the session has its track from the start, never an empty one while connected.
TEST_F(AcAdapterTest, ConnectedBeforeTheFirstPacketTheGettersAnswerFromThePagesReadAtConnect) {
  // No tick follows, so the answers below can come only from what connect read.
  connect_live();
  EXPECT_TRUE(adapter_->is_connected());
  const auto session = adapter_->get_session();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->track.id, "monza");
  EXPECT_EQ(adapter_->get_player()->name, "Ada Lovelace");
  EXPECT_TRUE(adapter_->get_player()->is_player);
  // One driver although the static page counts three cars: the standings hold the player alone,
  // while the session reports the full count.
  EXPECT_EQ(adapter_->get_standings()->drivers.size(), 1u);
  EXPECT_EQ(adapter_->get_session()->car_count, 3);
  EXPECT_TRUE(std::holds_alternative<sim_bridge::extras::AssettoCorsa>(*adapter_->get_extras()));
  // Until a packet comes (a session paused when connect found it), the status says so.
  EXPECT_EQ(adapter_->status().error, "Assetto Corsa is not updating its data (paused, in a menu or not responding)");
  tick();
  EXPECT_EQ(adapter_->status().error, std::nullopt);
}

TEST_F(AcAdapterTest, TelemetrySessionAndNamesComeBackFromThePagesAndTheContentTree) {
  // The folders below "setups" follow the car, track and layout ids of the fixture, the most
  // specific place the search looks in. The set-up's name is the file name without ".ini".
  tree_.write_file(
      tree_.profile() / "Documents" / "Assetto Corsa" / "setups" / "ks_porsche_911_gt3_r" / "monza" / "gp" / "race.ini",
      1);
  // Set before connecting, so the connection starts with the folder known and raises no warning.
  adapter_->configure("install_dir", install_.string());
  connect_live();
  EXPECT_TRUE(adapter_->status().warnings.empty()) << "the content folder was found";
  // Raw page values: the checks below expect flag 6 to come out as Black and session 2 as Race.
  game_.graphics.flag = 6;
  game_.graphics.session = 2;
  game_.graphics.completedLaps = 4;
  // The graphics go out before the tick. The tick waits only for its physics marker, so the
  // graphics changes must already be there when it returns.
  game_.next_graphics_packet();
  tick([](auto& p) {
    // Chosen to show the conversions: page gear 3 is second gear, and 180 km/h is 50 m/s.
    p.gear = 3;
    p.speedKmh = 180.0f;
  });

  const auto telemetry = adapter_->get_telemetry();
  ASSERT_TRUE(telemetry.has_value());
  EXPECT_EQ(telemetry->gear, 2);
  EXPECT_FLOAT_EQ(telemetry->speed_mps, 50.0f);
  EXPECT_EQ(telemetry->rpm_max, 9000.0f);
  EXPECT_EQ(telemetry->lap, 4);

  const auto session = adapter_->get_session();
  ASSERT_TRUE(session.has_value());
  // Joins two sources: "Monza" comes from the description file and "gp" from the static page.
  EXPECT_EQ(session->track.display_name, "Monza - gp (AC)");
  EXPECT_EQ(session->track.country, std::optional<std::string>("Italy"));
  EXPECT_EQ(session->flag, sim_bridge::SessionFlag::Black);
  EXPECT_EQ(session->session_type, sim_bridge::SimSessionType::Race);

  const auto standings = adapter_->get_standings();
  ASSERT_TRUE(standings.has_value());
  ASSERT_EQ(standings->drivers.size(), 1u);
  EXPECT_EQ(standings->drivers[0].name, "Ada Lovelace");
  EXPECT_EQ(standings->drivers[0].car.name, "Porsche 911 GT3 R");
  EXPECT_EQ(standings->drivers[0].car.class_name, std::optional<std::string>("GT3"));
  EXPECT_GT(standings->updated_at, 0u);

  const auto player = adapter_->get_player();
  ASSERT_TRUE(player.has_value());
  EXPECT_TRUE(player->is_player);
  EXPECT_FALSE(player->is_ai);
  EXPECT_EQ(player->car.name, "Porsche 911 GT3 R");
  // Far beyond the three cars of the session, yet still answered, with a name made from the index.
  const auto other = adapter_->get_driver(55);
  EXPECT_EQ(other->name, "Car 55");
  EXPECT_TRUE(other->is_ai);

  const auto extras = std::get<sim_bridge::extras::AssettoCorsa>(*adapter_->get_extras());
  EXPECT_EQ(extras.setup_name, std::optional<std::string>("race"));
  EXPECT_EQ(extras.setup_file_path, (tree_.profile() / "Documents" / "Assetto Corsa" / "setups" /
                                     "ks_porsche_911_gt3_r" / "monza" / "gp" / "race.ini")
                                        .string());
  // The extended telemetry must carry the same set-up name as the extras.
  EXPECT_EQ(adapter_->get_extended_telemetry()->setup_name, std::optional<std::string>("race"));
}

TEST_F(AcAdapterTest, WithoutAContentFolderNamesFallBackToFolderIdsAndStatusWarnsOnce) {
  // Started before connecting, because the missing folder is logged during connect.
  shell::log::Capture capture;
  connect_live();
  EXPECT_TRUE(capture.contains("AC content directory not found — car/track name resolution unavailable."));
  const auto status = adapter_->status();
  ASSERT_EQ(status.warnings.size(), 1u);
  EXPECT_EQ(status.warnings[0],
            "Car/track name resolution unavailable. In Settings, set the AC install directory to the folder containing "
            "'content/' (e.g. D:\\SteamLibrary\\steamapps\\common\\assettocorsa).");
  // The warning concerns names only; the telemetry itself is complete, so the quality stays full.
  EXPECT_EQ(status.quality, 1.0f);
  tick();
  EXPECT_EQ(adapter_->get_session()->track.name, "monza");
  EXPECT_EQ(adapter_->get_standings()->drivers[0].car.name, "ks_porsche_911_gt3_r");
  EXPECT_FALSE(adapter_->get_config("detected_install_dir").has_value());

  // The user names the folder: apply_config clears the resolved names and the warning.
  adapter_->configure("install_dir", install_.string());
  // The adapter stays connected and gets no new packet after this call, so the names checked next
  // must come from a fresh lookup and not from a reconnect.
  const auto applied = adapter_->apply_config();
  ASSERT_TRUE(applied.has_value());
  EXPECT_TRUE(applied->warnings.empty());
  EXPECT_EQ(adapter_->get_session()->track.name, "Monza");
  EXPECT_EQ(adapter_->get_config("detected_install_dir"), std::optional<std::string>(install_.string()));
}

TEST_F(AcAdapterTest, ConfigureLogsTheOverrideAndIgnoresUnknownKeys) {
  shell::log::Capture capture;
  // The log line shows the value quoted and escaped: each backslash is doubled and each inner
  // quote gets a backslash, which makes the path's exact characters readable.
  adapter_->configure("install_dir", "D:\\Games\\\"AC\"");
  EXPECT_TRUE(capture.contains("AC install_dir override set to: Some(\"D:\\\\Games\\\\\\\"AC\\\"\")"));
  adapter_->configure("install_dir", "");
  EXPECT_TRUE(capture.contains("AC install_dir override set to: None"));
  adapter_->configure("instal_dir", install_.string());
  EXPECT_TRUE(capture.contains("AC: unknown config key 'instal_dir'"));
  EXPECT_FALSE(adapter_->get_config("detected_install_dir").has_value()) << "the misspelt key changed nothing";
  // The override cannot be read back under its own key; only the folder found is offered, under
  // "detected_install_dir".
  EXPECT_FALSE(adapter_->get_config("install_dir").has_value());
}

TEST_F(AcAdapterTest, AShortRunOfStatusOffIsRiddenOutAndALongOneDisconnects) {
  // The stale limit of 2 s lies above that second, so the off-read rule ends the connection first
  // and not the stale-data rule.
  use_timing({1s, 2s, 20ms, 1ms, 50});  // 50 off reads take about a second
  connect_live();
  shell::log::Capture capture;
  game_.set_status(0);
  // Waits for the first off read. Restoring the status at once could hide the off state from the
  // adapter, and nothing would be there to recover from.
  ASSERT_TRUE(eventually([&] { return capture.contains("AC shared memory status Off — retrying (1/50)"); }));
  game_.set_status(2);
  tick();
  EXPECT_TRUE(adapter_->is_connected());
  const auto records = capture.records();
  // The pattern accepts 1 to 99 because the number of off reads before the recovery depends on
  // thread timing.
  const auto recovered = std::count_if(records.begin(), records.end(), [](const auto& r) {
    return std::regex_match(r.message,
                            std::regex("AC state updater recovered after [1-9][0-9]? transient disconnects"));
  });
  EXPECT_EQ(recovered, 1);
  // Matches on the start of the text, so a line with any counter value would be counted.
  const auto retrying = std::count_if(records.begin(), records.end(), [](const auto& r) {
    return r.message.starts_with("AC shared memory status Off");
  });
  EXPECT_EQ(retrying, 1) << "one debug line per run of off reads";

  game_.set_status(7);  // outside 0 to 3: off
  // This time nothing restores the status, so the run reaches its full 50 reads, about a second
  // and within the default wait.
  ASSERT_TRUE(eventually([&] { return !adapter_->is_connected(); }));
  EXPECT_TRUE(capture.contains("AC connection lost (50 consecutive status-Off reads, giving up)"));
  EXPECT_EQ(adapter_->get_telemetry().error().message, "AC not connected");
}

// The game re-creates its pages with O_TRUNC under the updater: a page cut short reads as
// status off, so the connection ends by the off-read rule; the getters answer throughout, and
// after thirty cuts and restores in a row the restored pages connect and are read again.
TEST_F(AcAdapterTest, PagesCutShortEndTheConnectionAndTheGettersAnswer) {
  // Three off reads at 2 ms apart end a connection within milliseconds, which keeps the thirty
  // rounds short.
  use_timing({1s, 800ms, 2ms, 1ms, 3, 1h});
  connect_live();
  tick();
  // Returns what the two pages need to be restored. The result must be kept, because restore takes
  // exactly this pair.
  const auto cut = [] {
    return std::pair{platform::shm::cut_page(dac::kGraphicsPageName), platform::shm::cut_page(dac::kPhysicsPageName)};
  };
  const auto restore = [](const auto& pages) {
    platform::shm::restore_page(dac::kGraphicsPageName, pages.first);
    platform::shm::restore_page(dac::kPhysicsPageName, pages.second);
  };
  shell::log::Capture capture;
  // Cut while the adapter is reading: this must end in a normal disconnect and not in a crash on
  // memory that is no longer there.
  auto pages = cut();
  ASSERT_TRUE(eventually([&] { return !adapter_->is_connected(); }));
  EXPECT_TRUE(capture.contains("AC connection lost (3 consecutive status-Off reads, giving up)"));
  EXPECT_EQ(adapter_->get_telemetry().error().message, "AC not connected");

  // Repeated because the cut meets the updater at a different point each time. The getters'
  // results are dropped: right after a cut either a value or an error is a valid answer, and only
  // their returning matters.
  for (int round = 0; round < 30; ++round) {
    restore(pages);
    // The same adapter connects again each round, so nothing left from the ended connection may
    // stand in the way.
    ASSERT_TRUE(adapter_->connect().has_value()) << round;
    pages = cut();
    (void)adapter_->get_telemetry();
    (void)adapter_->get_session();
    (void)adapter_->get_standings();
    EXPECT_TRUE(eventually([&] { return !adapter_->is_connected(); })) << round;
  }

  restore(pages);
  ASSERT_TRUE(adapter_->connect().has_value());
  // Connecting alone would pass with values read once; the tick proves that new packets arrive
  // again.
  tick();
}

TEST_F(AcAdapterTest, AFrozenGameEndsTheConnectionAfterTheStaleLimit) {
  connect_live();
  shell::log::Capture capture;
  // The last packet. From here the pages stay present but unchanged, and the quit watch of kFast
  // is an hour away, so the stale limit is what ends the connection.
  tick();
  ASSERT_TRUE(eventually([&] { return !adapter_->is_connected(); }));
  // The text counts whole seconds, so the 800 ms limit prints as 0.
  EXPECT_TRUE(capture.contains("AC state updater: no new data for 0s (stale shared memory). Disconnecting."));
}

// The game quits: its pages go, or its process does. Either ends the connection within a moment
// of silence, long before the stale-data limit.
TEST_F(AcAdapterTest, TheConnectionEndsSoonAfterTheGameQuits) {
  // Two rounds for the two signs of a quit. The first removes the pages, and connect_live in the
  // second publishes them again.
  for (bool remove_pages : {true, false}) {
    sim_bridge::testing::FakeProcesses processes;
    processes.run("acs.exe");
    // A stale limit of an hour cannot end the connection here, so a disconnect has to come from
    // the quit watch, which looks after 20 ms of silence.
    use_timing({1s, 1h, 2ms, 1ms, 50, 20ms});
    connect_live();
    tick();
    // Silent but there (a pause): the watch looks and keeps the connection, or it would not look
    // again.
    ASSERT_TRUE(processes.wait_for_reads(2)) << remove_pages;
    ASSERT_TRUE(adapter_->is_connected()) << remove_pages;

    shell::log::Capture capture;
    if (remove_pages)
      for (const auto name : {dac::kGraphicsPageName, dac::kPhysicsPageName, dac::kStaticPageName})
        platform::shm::Mapping::remove(name);
    else
      processes.quit("acs.exe");
    ASSERT_TRUE(eventually([&] { return !adapter_->is_connected(); })) << remove_pages;
    // The message tells the two causes apart, so each round must show its own line.
    EXPECT_TRUE(capture.contains(remove_pages
                                     ? "Assetto Corsa has quit (its shared memory is gone), disconnecting"
                                     : "Assetto Corsa has quit (its process is no longer running), disconnecting"));
    EXPECT_EQ(adapter_->get_telemetry().error().message, "AC not connected");
  }
}

TEST_F(AcAdapterTest, DisconnectRefusesTheGettersAndALaterConnectWorksAgain) {
  connect_live();
  tick();
  ASSERT_TRUE(adapter_->disconnect().has_value());
  EXPECT_FALSE(adapter_->is_connected());
  EXPECT_EQ(adapter_->get_session().error().message, "AC not connected");
  EXPECT_FALSE(adapter_->status().connected);

  // The pages are still published from before, so connecting again needs nothing new from the
  // game.
  ASSERT_TRUE(adapter_->connect().has_value());
  tick();
  // Checks the reading against the page itself, so a value kept from the first connection would
  // fail.
  EXPECT_EQ(adapter_->get_telemetry()->rpm, static_cast<float>(game_.physics.rpms));
}

TEST_F(AcAdapterTest, TheEndOfAnOldConnectionLeavesANewerConnectionAlone) {
  connect_live();
  tick();
  ASSERT_TRUE(adapter_->disconnect().has_value());

  // The game restarts: its old pages go, new ones appear. Anything still reading the old pages
  // sees them frozen and gives up after the stale limit.
  for (const auto name : {dac::kGraphicsPageName, dac::kPhysicsPageName, dac::kStaticPageName})
    platform::shm::Mapping::remove(name);
  // Publishes under the same page names as the fixture's game, so the next connect finds this game
  // and not the old one.
  dac::testing::FakeGame restarted;
  // A start value of 1001 for telling packets apart: a higher rpm at the end shows that packets
  // sent in the loop were read.
  restarted.physics.rpms = 1000 + 1;
  restarted.publish_all();
  ASSERT_TRUE(adapter_->connect().has_value());

  // Keep the new game ticking past the old connection's stale limit.
  const auto until = std::chrono::steady_clock::now() + kFast.stale_limit * 2;
  // Runs for twice the stale limit, 1600 ms, so a leftover of the old connection would have given
  // up within this time and could have ended the new one.
  while (std::chrono::steady_clock::now() < until) {
    restarted.physics.rpms = 1000 + restarted.physics.packetId + 1;
    restarted.next_physics_packet();
    // A packet every 20 ms stays far below the 800 ms limit, so the new connection has no stale
    // data of its own.
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(adapter_->is_connected());
  }
  EXPECT_TRUE(adapter_->get_telemetry().has_value());
  EXPECT_GT(adapter_->get_telemetry()->rpm, 1001.0f);
}

// Assetto Corsa's own pages: the static page of 688 bytes, the physics page as documented
// (580 bytes, ending after the local velocity) and a graphics page of one car (296 bytes), or
// the same pages padded to 4 KiB as a bridge may publish them, or an older graphics page that
// ends after the surface grip. Every value reads back at the game's own offset, and what a
// page does not hold takes its default.
TEST(AcGamePages, ReadBackAsTheGameWroteThemAtEverySize) {
  // Each case gives the page sizes in bytes and whether the graphics page reaches the wind fields.
  struct Case {
    const char* what;
    std::size_t statics, physics, graphics;
    bool has_wind;
  };
  const Case cases[] = {
      {"the game's own sizes", 688, 580, 296, true},
      {"padded to 4 KiB", 4096, 4096, 4096, true},
      {"an older graphics page", 688, 580, 284, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder per case, so pages of another size from the case before are not read.
    platform::shm::ScopedFolder shm;
    dac::testing::GamePage statics(dac::kStaticPageName, c.statics);
    // The first number is a byte offset; for texts the second is a length in 16-bit characters.
    // Fifteen characters take 30 bytes, so the second text starts at 30 and the numbers at 60.
    statics.wide(0, 15, u"1.7").wide(30, 15, u"1.16.4").put<std::int32_t>(60, 1).put<std::int32_t>(64, 20);
    // These texts hold 33 characters, or 66 bytes, which leads from 68 to 134, 200 and 266.
    statics.wide(68, 33, u"ks_mazda_mx5_cup").wide(134, 33, u"spa");
    statics.wide(200, 33, u"J\u00fcrgen").wide(266, 33, u"\u0160\u0165astn\u00fd");
    statics.put<std::int32_t>(400, 3).put<std::int32_t>(412, 7500).put<float>(416, 45.0f).put<float>(520, 7004.0f);
    dac::testing::GamePage physics(dac::kPhysicsPageName, c.physics);
    physics.put<std::int32_t>(0, 1).put<float>(4, 0.8f).put<float>(12, 23.4f).put<std::int32_t>(16, 5);
    // Stored in km/h, so the speed in m/s should read back as 52.3. The detour through 3.6 may
    // round, hence the tolerance in its check.
    physics.put<std::int32_t>(20, 7342).put<float>(28, 52.3f * 3.6f).put<float>(288, 21.0f).put<float>(292, 28.5f);
    physics.put<float>(564, 0.6f);
    dac::testing::GamePage graphics(dac::kGraphicsPageName, c.graphics);
    graphics.put<std::int32_t>(0, 1).put<std::int32_t>(4, 2).put<std::int32_t>(8, 2);
    graphics.put<std::int32_t>(132, 3).put<std::int32_t>(136, 7).put<std::int32_t>(140, 45123);
    graphics.put<std::int32_t>(144, 138456).put<std::int32_t>(148, 137900).put<std::int32_t>(164, 1);
    graphics.put<std::int32_t>(168, 41000).put<std::int32_t>(172, 12).wide(176, 33, u"SM");
    graphics.put<float>(248, 0.42f).put<float>(252, -120.5f).put<float>(256, 14.25f).put<float>(260, 310.75f);
    graphics.put<float>(264, 5.0f).put<std::int32_t>(268, 2).put<std::int32_t>(272, 1).put<std::int32_t>(276, 1);
    // The surface grip at 280 ends at byte 284, exactly where the older page stops. The wind
    // values at 288 and 292 lie beyond it, so that case expects 0 for both.
    graphics.put<float>(280, 0.97f).put<float>(288, 3.5f).put<float>(292, 270.0f);
    graphics.publish();
    physics.publish();
    statics.publish();

    // Created after the pages in this scope and therefore destroyed before them.
    acs::AssettoCorsaAdapter adapter(kFast);
    const auto connected = adapter.connect();
    ASSERT_TRUE(connected.has_value()) << connected.error().message;

    const auto t = adapter.get_telemetry();
    ASSERT_TRUE(t.has_value());
    EXPECT_NEAR(t->speed_mps, 52.3f, 1e-4);
    EXPECT_EQ(t->rpm, 7342.0f);
    EXPECT_EQ(t->rpm_max, 7500.0f);
    EXPECT_EQ(t->gear, 4);
    EXPECT_EQ(t->lap, 3);
    EXPECT_EQ(t->fuel_liters, 23.4f);
    EXPECT_EQ(t->fuel_capacity, 45.0f);
    // Exact equality is sound here: 138456 / 1000.0 and the literal 138.456 both round to the same
    // nearest double.
    EXPECT_EQ(t->last_lap_time, std::optional<double>(138.456));
    EXPECT_EQ(t->best_lap_time, std::optional<double>(137.9));
    EXPECT_TRUE(t->on_pit_road);
    EXPECT_TRUE(t->yellow_flag);
    // No contact points: the car's own coordinates, the game's y being up.
    EXPECT_EQ(t->world_x, -120.5f);
    EXPECT_EQ(t->world_y, 310.75f);
    EXPECT_EQ(t->world_z, std::optional<float>(14.25f));
    EXPECT_FALSE(t->fuel_per_lap.has_value()) << "the game publishes no fuel per lap";

    const auto session = adapter.get_session();
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->car_count, 20) << "the static page's car count";
    EXPECT_EQ(session->flag, sim_bridge::SessionFlag::Yellow);
    EXPECT_EQ(session->session_type, sim_bridge::SimSessionType::Race);
    EXPECT_EQ(session->track.id, std::optional<std::string>("spa"));
    EXPECT_EQ(session->laps_total, std::optional<std::int32_t>(12));
    EXPECT_EQ(session->laps_completed, 3);
    EXPECT_EQ(session->weather.track_wetness, 0.97f);
    EXPECT_EQ(session->weather.wind_speed, c.has_wind ? 3.5f : 0.0f);
    EXPECT_EQ(session->weather.wind_direction, c.has_wind ? 270.0f : 0.0f);
    EXPECT_EQ(session->weather.ambient_temp, 21.0f);
    EXPECT_FALSE(session->weather.is_wet);

    const auto standings = adapter.get_standings();
    ASSERT_TRUE(standings.has_value());
    ASSERT_EQ(standings->drivers.size(), 1u) << "the game names no other car";
    // The page holds UTF-16 and the record UTF-8, so the accented letters check the conversion as
    // well as the joining of the two names.
    EXPECT_EQ(standings->drivers[0].name, "J\u00fcrgen \u0160\u0165astn\u00fd");
    EXPECT_FALSE(standings->drivers[0].is_ai);
    ASSERT_EQ(standings->standings.size(), 1u);
    EXPECT_EQ(standings->standings[0].position, 7);
    // The player's index has to lead to the player's entry; value() throws if the index was left
    // unset.
    EXPECT_EQ(standings->standings[0].car_idx, standings->player_idx.value());
    EXPECT_EQ(adapter.get_player()->name, "J\u00fcrgen \u0160\u0165astn\u00fd");

    const auto extras = std::get<sim_bridge::extras::AssettoCorsa>(*adapter.get_extras());
    EXPECT_EQ(extras.penalty_time, 5.0f);
    // The page counts from 0, so its index 1 is sector 2.
    EXPECT_EQ(extras.current_sector, std::optional<std::int32_t>(2));
    EXPECT_EQ(extras.last_sector_time, std::optional<double>(41.0));
    EXPECT_EQ(extras.sector_count, std::optional<std::int32_t>(3));
    EXPECT_EQ(extras.raw_penalty, "None");

    const auto extended = adapter.get_extended_telemetry();
    EXPECT_EQ(extended->tires.front_left.compound, std::optional<std::string>("SM"));
    // Scaled from 0.6, which a float cannot hold exactly, so the comparison allows for rounding.
    EXPECT_FLOAT_EQ(extended->brake_bias.value(), 60.0f);
  }
}

TEST_F(AcAdapterTest, SubscribersShareOneChannelUntilUnsubscribe) {
  // Neither pages nor a connection are needed to subscribe, so a listener can be in place before
  // the game runs.
  auto first = adapter_->subscribe_telemetry();
  auto second = adapter_->subscribe_telemetry();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_FALSE(first->closed());
  // One call ends the channel for every subscriber: both receivers close, not just the newest.
  ASSERT_TRUE(adapter_->unsubscribe_telemetry().has_value());
  EXPECT_TRUE(first->closed());
  EXPECT_TRUE(second->closed());
  // Subscribing after that must open a new channel; handing out the closed one again would leave
  // the listener without data.
  auto third = adapter_->subscribe_telemetry();
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(third->closed());
}

}  // namespace
