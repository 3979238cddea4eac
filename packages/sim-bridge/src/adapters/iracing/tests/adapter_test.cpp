// The iRacing adapter against a synthetic page: connect, the updater, the getters, replay and
// camera control through the recording window backend.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "adapters/iracing/iracing_adapter.hpp"
#include "dashvane/iracing/layout.hpp"
#include "page_fixture.hpp"
#include "platform/process.hpp"
#include "platform/shm_testing.hpp"
#include "platform/window.hpp"
#include "shell/log.hpp"
#include "support/sim_machine.hpp"
#include "temp_folder.hpp"

namespace sim_bridge::iracing {
namespace {

using namespace std::chrono_literals;
using dashvane::iracing::testing::PageFixture;

constexpr const char* kYaml = R"(
WeekendInfo:
 TrackDisplayName: Spa
 SubSessionID: 987654321
CameraInfo:
 Groups:
 - GroupNum: 12
   GroupName: TV Static
DriverInfo:
 DriverCarIdx: 1
 Drivers:
 - CarIdx: 1
   UserName: Anna
   CarNumber: "42"
   CarScreenName: Mazda MX-5 Cup
   IRating: 2150
 - CarIdx: 2
   UserName: Bert
   CarNumber: "7"
)";

IRacingAdapterOptions fast_options() {
  IRacingAdapterOptions options;
  options.connect_timeout = 300ms;
  options.refresh_pause = 1ms;
  options.standings_poll = 5ms;
  options.client.retry_interval = 5ms;
  // The suite's page has no game process behind it: the quit watch is kept out of its way.
  options.quit_check = 1h;
  options.stale_after = 150ms;
  return options;
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Waits (briefly) until `done` holds; the updater runs on its own thread.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

class IRacingAdapterTest : public ::testing::Test {
 protected:
  void start_page() {
    page_ = std::make_unique<PageFixture>(dashvane::iracing::testing::adapter_vars());
    page_->set_session_yaml(kYaml);
    page_->publish();
  }

  // Connects and waits for the first snapshot (the tick after the one present at connect).
  void connect_with(std::function<void(PageFixture&)> values = {}) {
    start_page();
    ASSERT_TRUE(adapter_.connect().has_value());
    if (values) values(*page_);
    // The tick current at the updater's first pass is never reported: keep ticking, as
    // iRacing does, until one is, and until the updater has read the last tick published
    // (each tick carries its number in "LapDist", which the adapter tests leave alone).
    ASSERT_TRUE(eventually([&] {
      page_->set("LapDist", page_->tick() + 1);
      page_->publish();
      return adapter_.state().snapshot != nullptr;
    }));
    ASSERT_TRUE(eventually([&] {
      auto snapshot = adapter_.state().snapshot;
      return dashvane::iracing::read_var_f32(*snapshot, "LapDist") == static_cast<float>(page_->tick());
    }));
  }

  platform::shm::ScopedFolder folder_;
  platform::window::ScopedRecording windows_;
  std::unique_ptr<PageFixture> page_;
  IRacingAdapter adapter_{fast_options()};
};

TEST_F(IRacingAdapterTest, FreshAdapterAnswersNotConnected) {
  EXPECT_FALSE(adapter_.is_connected());
  ConnectionStatus status = adapter_.status();
  EXPECT_FALSE(status.detected);
  EXPECT_FALSE(status.connected);
  EXPECT_EQ(status.quality, 0.0f);
  EXPECT_EQ(status.error, std::nullopt);
  EXPECT_EQ(status.adapter, "iRacing (torvane + dashvane)");
  EXPECT_EQ(adapter_.capabilities().telemetry_file_extensions, std::vector<std::string>{"ibt"});

  auto no_connection = BridgeError::not_connected("No iRacing connection");
  EXPECT_EQ(adapter_.get_telemetry().error(), no_connection);
  EXPECT_EQ(adapter_.get_extended_telemetry().error(), no_connection);
  EXPECT_EQ(adapter_.get_session().error(), no_connection);
  EXPECT_EQ(adapter_.get_standings().error(), no_connection);
  EXPECT_EQ(adapter_.get_driver(3).error(), no_connection);
  EXPECT_EQ(adapter_.get_player().error(), no_connection);
  EXPECT_EQ(adapter_.get_extras().error(), no_connection);

  auto no_reader = BridgeError::not_connected("Dashvane not connected");
  EXPECT_EQ(adapter_.iracing_replay_position().error(), no_reader);
  EXPECT_EQ(adapter_.iracing_replay_play().error(), no_reader);
  EXPECT_EQ(adapter_.iracing_replay_pause().error(), no_reader);
  EXPECT_EQ(adapter_.iracing_replay_set_speed(2).error(), no_reader);
  EXPECT_EQ(adapter_.iracing_replay_seek(10).error(), no_reader);
  EXPECT_EQ(adapter_.iracing_camera_groups().error(), no_reader);
  EXPECT_EQ(adapter_.iracing_current_camera().error(), no_reader);
  EXPECT_EQ(adapter_.iracing_set_camera_group(1).error(), no_reader);
  EXPECT_EQ(adapter_.iracing_set_camera_target(1).error(), no_reader);
  EXPECT_TRUE(windows_->sent().empty());

  EXPECT_EQ(adapter_.get_config("anything"), std::nullopt);
  adapter_.configure("install_dir", "x");
  auto applied = adapter_.apply_config();
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(applied->connected, false);
}

TEST_F(IRacingAdapterTest, ConnectGivesUpWithinItsBound) {
  shell::log::Capture log;
  auto start = std::chrono::steady_clock::now();
  auto result = adapter_.connect();
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), BridgeError::not_connected("iRacing not running or not accessible"));
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 3s);
  EXPECT_FALSE(adapter_.is_connected());
  EXPECT_TRUE(log.contains("Attempting to connect to iRacing via dashvane..."));
  EXPECT_TRUE(log.contains("Failed to connect to iRacing: "));
  EXPECT_TRUE(log.contains("Dashvane connection failed: Not connected: iRacing not running or not accessible: "));
}

TEST_F(IRacingAdapterTest, ConnectRefusesAnotherVersion) {
  start_page();
  page_->write_header_i32(dashvane::iracing::layout::kVer, 1);
  shell::log::Capture log;
  auto result = adapter_.connect();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "iRacing not running or not accessible");
  EXPECT_TRUE(log.contains("Failed to connect to iRacing: iRacing SDK version mismatch: expected 2, received 1"));
  EXPECT_FALSE(adapter_.is_connected());
}

// Connect reads the page as it stands: the getters answer from it at once (the session with its
// track beside the player), before iRacing's next tick. Until the page moves, and again once it
// stands still, the status says it is not updating.
TEST_F(IRacingAdapterTest, ConnectAnswersWithThePageAsItStands) {
  page_ = std::make_unique<PageFixture>(dashvane::iracing::testing::adapter_vars());
  page_->set_session_yaml(kYaml);
  page_->set("Speed", 21.5);
  page_->set("PlayerCarIdx", 1);
  page_->publish();
  shell::log::Capture log;
  ASSERT_TRUE(adapter_.connect().has_value());
  EXPECT_TRUE(log.contains("Successfully connected to iRacing via dashvane!"));
  EXPECT_TRUE(adapter_.is_connected());
  EXPECT_EQ(adapter_.status().quality, 1.0f);

  EXPECT_EQ(adapter_.get_telemetry()->speed_mps, 21.5f);
  EXPECT_EQ(adapter_.get_session()->track.name, "Spa");
  EXPECT_EQ(adapter_.get_player()->name, "Anna");
  EXPECT_EQ(std::get<extras::IRacing>(*adapter_.get_extras()).subsession_id, 987654321);
  EXPECT_EQ(adapter_.get_standings()->drivers.size(), 2u);
  EXPECT_FALSE(log.contains("standings() timed out waiting for sim_state"));

  const auto not_updating = "iRacing is not updating its data (paused, in a menu or not responding)";
  EXPECT_EQ(adapter_.status().error, not_updating);
  EXPECT_TRUE(eventually([&] {
    page_->publish();
    return !adapter_.status().error.has_value();
  }));
  EXPECT_TRUE(adapter_.status().connected);
  // The game hangs: its page keeps its last tick, and the values stay readable.
  EXPECT_TRUE(eventually([&] { return adapter_.status().error == not_updating; }));
  EXPECT_TRUE(adapter_.is_connected());
  EXPECT_EQ(adapter_.get_telemetry()->speed_mps, 21.5f);
}

TEST_F(IRacingAdapterTest, LiveValuesSessionChangesAndStandings) {
  connect_with([](PageFixture& p) {
    p.set("Speed", 33.5);
    p.set("RPM", 6100);
    p.set("PlayerCarIdx", 1);
    p.set("ReplayFrameNum", 1200);
    p.set("ReplayFrameNumEnd", 5000);
    p.set("ReplayPlaySpeed", -2);
    p.set("IsReplayPlaying", 1);
    p.set("CamGroupNumber", 12);
    p.set("CamCarIdx", 2);
    p.set("SessionTime", 95.5);
    p.set("CarIdxPosition", 2, 1);
    p.set("CarIdxPosition", 1, 2);
    p.set("CarIdxEstTime", 10, 1);
    p.set("CarIdxEstTime", 4, 2);
  });
  auto telemetry = adapter_.get_telemetry();
  ASSERT_TRUE(telemetry.has_value());
  EXPECT_EQ(telemetry->speed_mps, 33.5f);
  EXPECT_EQ(telemetry->rpm, 6100.0f);

  auto extras = std::get<extras::IRacing>(*adapter_.get_extras());
  EXPECT_EQ(extras.subsession_id, 987654321);
  EXPECT_EQ(extras.replay_frame, 1200);
  EXPECT_EQ(extras.replay_frame_count, 5000);
  EXPECT_EQ(extras.replay_speed, -2.0f);
  EXPECT_EQ(extras.replay_playing, true);
  EXPECT_TRUE(extras.is_replay);
  EXPECT_EQ(extras.camera_group, 12);
  EXPECT_EQ(extras.camera_target_idx, 2);
  EXPECT_EQ(adapter_.iracing_current_camera()->group_name, "TV Static");
  EXPECT_EQ(adapter_.iracing_replay_position()->session_time, 95.5);

  auto standings = adapter_.get_standings();
  ASSERT_TRUE(standings.has_value());
  ASSERT_EQ(standings->standings.size(), 2u);
  EXPECT_EQ(standings->standings[0].car_idx, 2);
  EXPECT_EQ(standings->standings[0].position, 1);
  EXPECT_EQ(standings->standings[1].gap_to_leader, 6.0);
  EXPECT_EQ(standings->player_idx, 1);
  EXPECT_GT(standings->updated_at, 0u);

  // The look-ups describe a car as the standings do: the player's car is what a recorded
  // session is stored under.
  auto player = adapter_.get_player();
  ASSERT_TRUE(player.has_value());
  EXPECT_EQ(player->car_idx, 1);
  EXPECT_TRUE(player->is_player);
  EXPECT_EQ(player->name, "Anna");
  EXPECT_EQ(player->car.name, "Mazda MX-5 Cup");
  EXPECT_EQ(player->car.number, "42");
  ASSERT_TRUE(player->license.has_value());
  EXPECT_EQ(player->license->skill_rating, 2150);
  auto driver = adapter_.get_driver(2);
  ASSERT_TRUE(driver.has_value());
  EXPECT_EQ(driver->car_idx, 2);
  EXPECT_EQ(driver->name, "Bert");
  EXPECT_FALSE(driver->is_player);
  // A car the session information does not list: the empty record.
  auto unlisted = adapter_.get_driver(9);
  ASSERT_TRUE(unlisted.has_value());
  EXPECT_EQ(unlisted->car_idx, 0);
  EXPECT_EQ(unlisted->name, "");
  EXPECT_EQ(unlisted->car.name, "");

  EXPECT_EQ(adapter_.get_session()->track.name, "Spa");
  page_->set_session_yaml("WeekendInfo:\n TrackDisplayName: Monza\n");
  page_->set("Speed", 40);
  EXPECT_TRUE(eventually([&] {
    page_->publish();
    return adapter_.get_session()->track.name == "Monza";
  }));
  EXPECT_EQ(adapter_.get_telemetry()->speed_mps, 40.0f);
  // A replay speed of 0 stops the replay.
  page_->set("ReplayPlaySpeed", 0);
  EXPECT_TRUE(eventually([&] {
    page_->publish();
    return adapter_.state().replay_speed == 0.0f;
  }));
  EXPECT_FALSE(adapter_.state().replay_playing);
}

// iRacing writes the texts of its session string unquoted, whatever they hold. Whichever of
// these stands in a team, a driver's or the set-up's name, the whole race is read: all 20
// drivers, that name whole, and the telemetry beside it.
TEST_F(IRacingAdapterTest, NoNameInTheFieldBlindsTheRace) {
  struct Case {
    std::string_view field;  // TeamName of car 3, UserName of car 5, or the player's DriverSetupName
    std::string text;        // as iRacing writes it, in Windows-1252
    std::string read = text;
  };
  const Case cases[] = {
      {"TeamName", "[GER] Speedfreaks"},
      {"TeamName", "{ALT} Motorsport"},
      {"TeamName", "Redline: Academy"},
      {"TeamName", "*Fast* Racing"},
      {"TeamName", "@home Racing"},
      {"TeamName", "%Power Racing"},
      {"TeamName", "'Ard Racing"},
      {"TeamName", "| Racing"},
      {"TeamName", "- BLACKSUIT - Catteam Agency"},
      {"TeamName", "Team #42 Racing"},
      {"TeamName", "> Fold Racing"},
      {"TeamName", "&Anchor Racing"},
      {"TeamName", "!Tagged Racing"},
      {"TeamName", "\"Quoted\" Racing"},
      {"UserName", "? ?"},
      {"UserName", "J\xFCrgen \"Jojo\" M\xFCller", "J\u00fcrgen \"Jojo\" M\u00fcller"},
      {"DriverSetupName", "wet\nmonza.sto"},
  };
  connect_with([](PageFixture& p) {
    p.set("PlayerCarIdx", 7);
    p.set("Speed", 52.3);
  });
  std::int64_t marker = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string yaml = fmt::format(
        "---\nWeekendInfo:\n TrackDisplayName: Spa\n SubSessionID: {}\nDriverInfo:\n DriverCarIdx: 7\n", ++marker);
    yaml += fmt::format(" DriverSetupName: {}\n DriverSetupIsModified: 0\n Drivers:\n",
                        c.field == "DriverSetupName" ? c.text : "baseline.sto");
    for (int car = 1; car <= 20; ++car) {
      yaml += fmt::format(" - CarIdx: {}\n   UserName: {}\n   TeamName: {}\n   CarNumber: \"{}\"\n   IRating: {}\n",
                          car, car == 5 && c.field == "UserName" ? c.text : fmt::format("Driver {}", car),
                          car == 3 && c.field == "TeamName" ? c.text : fmt::format("Team {}", car), car, 1500 + car);
    }
    yaml += "...\n";
    page_->set_session_yaml(yaml);
    ASSERT_TRUE(eventually([&] {
      page_->publish();
      return std::get<extras::IRacing>(*adapter_.get_extras()).subsession_id == marker;
    }));
    auto standings = adapter_.get_standings();
    ASSERT_TRUE(standings.has_value());
    ASSERT_EQ(standings->drivers.size(), 20u);
    EXPECT_EQ(standings->drivers[2].team, c.field == "TeamName" ? c.read : "Team 3");
    EXPECT_EQ(standings->drivers[4].name, c.field == "UserName" ? c.read : "Driver 5");
    EXPECT_EQ(standings->drivers[19].license->skill_rating, 1520);
    EXPECT_EQ(standings->drivers[19].car.number, "20");
    EXPECT_EQ(adapter_.get_player()->name, "Driver 7");
    EXPECT_EQ(adapter_.get_telemetry()->speed_mps, 52.3f);
    EXPECT_EQ(adapter_.get_session()->track.name, "Spa");
  }
}

// A session string that still cannot be read: the last readable one stays in use, and one line
// says why.
TEST_F(IRacingAdapterTest, AnUnreadableSessionStringKeepsTheLastReadableOneAndIsLoggedOnce) {
  connect_with([](PageFixture& p) { p.set("Speed", 30); });
  shell::log::Capture log;
  page_->set_session_yaml("WeekendInfo:\n TrackDisplayName: Monza\n  TrackID: 1\n");
  page_->set("Speed", 31);
  ASSERT_TRUE(eventually([&] {
    page_->publish();
    return adapter_.get_telemetry()->speed_mps == 31.0f;
  }));
  for (int tick = 0; tick < 5; ++tick) page_->publish();
  EXPECT_EQ(adapter_.get_session()->track.name, "Spa");
  const auto records = log.records();
  const auto lines = std::count_if(records.begin(), records.end(), [](const auto& r) {
    return r.message.starts_with("iRacing session information cannot be read, keeping the last readable one: ");
  });
  EXPECT_EQ(lines, 1);
}

TEST_F(IRacingAdapterTest, SessionEndsWhenTheConnectedBitClears) {
  connect_with();
  shell::log::Capture log;
  page_->set_connected(false);
  EXPECT_TRUE(eventually([&] { return !adapter_.is_connected(); }));
  EXPECT_TRUE(eventually([&] { return log.contains("State updater task exiting"); }));
  EXPECT_TRUE(log.contains("iRacing connection lost - sim state returned None"));
  EXPECT_EQ(adapter_.state().snapshot, nullptr);
  EXPECT_EQ(adapter_.get_telemetry().error(), BridgeError::not_connected("No iRacing connection"));
}

// The wall clock steps by hours mid-race (a time server's correction, the user setting the
// clock, a machine woken from sleep): the connection stays and the page is read on, since a
// silence is measured on the monotonic clock. The case runs again in a child of this suite under
// libfaketime, which moves the wall clock alone, by the offset the case writes into its file.
TEST_F(IRacingAdapterTest, AWallClockStepKeepsTheConnection) {
  const char* offset_file = std::getenv("VANTOREL_WALL_CLOCK_FILE");
  if (!offset_file) {
    const std::string faketime = VANTOREL_FAKETIME_LIBRARY;
    ASSERT_TRUE(std::filesystem::exists(faketime)) << faketime << " is missing (scripts/deps.sh installs libfaketime)";
    vantorel::testing::TempFolder folder("wall-clock");
    const auto file = (folder / "offset").string();
    std::ofstream(file) << "+0\n";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto child = platform::process::run(
        {"env",
         {"LD_PRELOAD=" + faketime, "FAKETIME_TIMESTAMP_FILE=" + file, "FAKETIME_NO_CACHE=1",
          "FAKETIME_DONT_FAKE_MONOTONIC=1", "VANTOREL_WALL_CLOCK_FILE=" + file,
          // AddressSanitizer's runtime no longer comes first among the libraries: it works on.
          fmt::format("ASAN_OPTIONS={}:verify_asan_link_order=0:detect_leaks=0", env_or_empty("ASAN_OPTIONS")),
          std::filesystem::read_symlink("/proc/self/exe"),
          fmt::format("--gtest_filter={}.{}", info->test_suite_name(), info->name())}});
    ASSERT_TRUE(child.has_value()) << child.error().message;
    EXPECT_EQ(child->exit_code, 0) << child->out << child->err;
    EXPECT_NE(child->out.find("[  PASSED  ] 1 test"), std::string::npos) << child->out;
    return;
  }

  connect_with();
  for (const char* offset : {"+3h", "-3h"}) {
    SCOPED_TRACE(offset);
    shell::log::Capture log;
    const auto before = std::chrono::system_clock::now();
    std::ofstream(offset_file) << offset << "\n";
    const auto stepped = std::chrono::system_clock::now() - before;
    ASSERT_GT(std::chrono::abs(stepped), 2h) << "the wall clock did not step: is libfaketime loaded?";
    // The game ticks on: the updater reads every later tick, or has given the connection up.
    const auto last = page_->tick() + 20;
    ASSERT_TRUE(eventually([&] {
      if (page_->tick() < last) {
        page_->set("LapDist", page_->tick() + 1);
        page_->publish();
      }
      auto snapshot = adapter_.state().snapshot;
      return !adapter_.is_connected() ||
             (snapshot && dashvane::iracing::read_var_f32(*snapshot, "LapDist") == static_cast<float>(last));
    }));
    EXPECT_TRUE(adapter_.is_connected());
    EXPECT_FALSE(log.contains("iRacing connection lost - sim state returned None"));
    EXPECT_TRUE(adapter_.get_telemetry().has_value());
  }
}

// iRacing quits without clearing its connected bit (it crashed, or its Linux bridge went): the
// page is removed, or the game's process ends. Either ends the connection after a moment of
// silence, long before the silence limit.
TEST_F(IRacingAdapterTest, TheConnectionEndsSoonAfterTheGameQuits) {
  namespace L = dashvane::iracing::layout;
  for (bool remove_page : {true, false}) {
    sim_bridge::testing::FakeProcesses processes;
    processes.run("iRacingSim64DX11.exe");
    IRacingAdapterOptions options = fast_options();
    options.quit_check = 20ms;
    IRacingAdapter adapter(options);
    page_.reset();  // the last round's page removes its file as it goes
    start_page();
    ASSERT_TRUE(adapter.connect().has_value());
    // Silent but there: the watch looks and keeps the connection, or it would not look again.
    ASSERT_TRUE(processes.wait_for_reads(2)) << remove_page;
    ASSERT_TRUE(adapter.is_connected()) << remove_page;

    shell::log::Capture log;
    if (remove_page)
      platform::shm::Mapping::remove(L::kMemMapName);
    else
      processes.quit("iRacingSim64DX11.exe");
    EXPECT_TRUE(eventually([&] { return !adapter.is_connected(); })) << remove_page;
    EXPECT_TRUE(log.contains(remove_page ? "iRacing has quit (its shared memory is gone), disconnecting"
                                         : "iRacing has quit (its process is no longer running), disconnecting"));
    EXPECT_EQ(adapter.get_telemetry().error(), BridgeError::not_connected("No iRacing connection"));
  }
}

// iRacing re-creates its page with O_TRUNC under the updater: the page cut short ends the
// connection as a cleared connected bit does, the getters answer throughout, and after thirty
// cuts and restores in a row the restored page connects and is read again.
TEST_F(IRacingAdapterTest, APageCutShortEndsTheConnectionAndTheGettersAnswer) {
  namespace L = dashvane::iracing::layout;
  connect_with();
  auto bytes = platform::shm::cut_page(L::kMemMapName);
  EXPECT_TRUE(eventually([&] { return !adapter_.is_connected(); }));
  EXPECT_EQ(adapter_.get_telemetry().error(), BridgeError::not_connected("No iRacing connection"));
  EXPECT_FALSE(adapter_.status().connected);

  for (int round = 0; round < 30; ++round) {
    platform::shm::restore_page(L::kMemMapName, bytes);
    ASSERT_TRUE(adapter_.connect().has_value()) << round;
    bytes = platform::shm::cut_page(L::kMemMapName);
    (void)adapter_.get_telemetry();
    (void)adapter_.get_session();
    (void)adapter_.get_standings();
    (void)adapter_.iracing_replay_position();
    EXPECT_TRUE(eventually([&] { return !adapter_.is_connected(); })) << round;
  }

  platform::shm::restore_page(L::kMemMapName, bytes);
  ASSERT_TRUE(adapter_.connect().has_value());
  page_->set("Speed", 42.0);
  EXPECT_TRUE(eventually([&] {
    page_->publish();
    auto telemetry = adapter_.get_telemetry();
    return telemetry && telemetry->speed_mps == 42.0f;
  }));
}

TEST_F(IRacingAdapterTest, DisconnectLeavesTheUpdaterRunningUntilIRacingStops) {
  connect_with();
  ASSERT_TRUE(adapter_.disconnect().has_value());
  EXPECT_FALSE(adapter_.is_connected());
  EXPECT_FALSE(adapter_.status().detected);
  page_->set("ReplayFrameNum", 77);
  EXPECT_TRUE(eventually([&] {
    page_->publish();
    return adapter_.state().replay_frame == 77;
  }));
  EXPECT_EQ(adapter_.get_session().error().message, "No iRacing connection");

  // Connecting again works on the same page.
  ASSERT_TRUE(adapter_.connect().has_value());
  EXPECT_TRUE(adapter_.is_connected());
}

TEST_F(IRacingAdapterTest, ReplayAndCameraCommandsBroadcastAndShowAtOnce) {
  connect_with([](PageFixture& p) { p.set("CamGroupNumber", 12); });
  // No more ticks come, so the updater leaves the requested values in place.
  auto id = platform::window::register_message("IRSDK_BROADCASTMSG");
  ASSERT_TRUE(id.has_value());
  using platform::window::kBroadcast;
  using platform::window::Message;
  auto message = [&](std::uint32_t wparam, std::intptr_t lparam) { return Message{kBroadcast, *id, wparam, lparam}; };

  ASSERT_TRUE(adapter_.iracing_replay_play().has_value());
  ASSERT_TRUE(adapter_.iracing_replay_pause().has_value());
  EXPECT_EQ(adapter_.iracing_replay_position()->speed, 0.0f);
  EXPECT_FALSE(adapter_.iracing_replay_position()->is_playing);
  ASSERT_TRUE(adapter_.iracing_replay_set_speed(0.5f).has_value());
  EXPECT_EQ(adapter_.iracing_replay_position()->speed, 0.5f);
  EXPECT_TRUE(adapter_.iracing_replay_position()->is_playing);
  ASSERT_TRUE(adapter_.iracing_replay_set_speed(-3.0f).has_value());
  ASSERT_TRUE(adapter_.iracing_replay_seek(1200).has_value());
  ASSERT_TRUE(adapter_.iracing_replay_seek(-5).has_value());
  EXPECT_EQ(adapter_.iracing_replay_position()->frame, -5);
  ASSERT_TRUE(adapter_.iracing_set_camera_target(1).has_value());  // car number 42, group 12
  ASSERT_TRUE(adapter_.iracing_set_camera_target(5).has_value());  // no such driver: by position
  ASSERT_TRUE(adapter_.iracing_set_camera_group(3).has_value());
  EXPECT_EQ(adapter_.iracing_current_camera()->group_id, 3);
  EXPECT_EQ(adapter_.iracing_current_camera()->target_idx, 5);
  ASSERT_TRUE(adapter_.iracing_set_camera_target(INT32_MAX).has_value());

  std::vector<Message> expected = {
      message(0x0001'0003, 0),     // play
      message(0x0000'0003, 0),     // pause
      message(0x0002'0003, 1),     // slow motion 2
      message(0xFFFD'0003, 0),     // rewind 3
      message(0x0000'0004, 1200),  // seek from the start
      message(0x0000'0004, -5),    // sign-extended frame
      message(0x002A'0001, 12),    // car number 42, camera group 12
      message(0x0006'0000, 12),    // position 6 (index 5 + 1)
      message(0x0000'0000, 3),     // group 3
      message(0x0000'0000, 3),     // INT32_MAX + 1 wraps in the low 16 bits, no overflow
  };
  EXPECT_EQ(windows_->broadcasts(), expected);
}

TEST_F(IRacingAdapterTest, FailedBroadcastIsAFailureAndChangesNothing) {
  connect_with([](PageFixture& p) {
    p.set("ReplayPlaySpeed", 2);
    p.set("ReplayFrameNum", 30);
  });
  windows_->fail_broadcast(true);
  auto result = adapter_.iracing_replay_pause();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, BridgeErrorKind::Internal);
  EXPECT_NE(result.error().message.find("Failed to send the iRacing broadcast message"), std::string::npos);
  EXPECT_EQ(adapter_.state().replay_speed, 2.0f);

  windows_->fail_broadcast(false);
  windows_->fail_registration(true);
  auto seek = adapter_.iracing_replay_seek(10);
  ASSERT_FALSE(seek.has_value());
  EXPECT_NE(seek.error().message.find("Failed to register the iRacing broadcast message"), std::string::npos);
  EXPECT_EQ(adapter_.state().replay_frame, 30);
  EXPECT_TRUE(windows_->broadcasts().empty());
}

TEST_F(IRacingAdapterTest, SubscriptionsShareOneChannelUntilUnsubscribed) {
  auto first = adapter_.subscribe_telemetry();
  auto second = adapter_.subscribe_telemetry();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(first->closed());
  ASSERT_TRUE(adapter_.unsubscribe_telemetry().has_value());
  EXPECT_TRUE(first->closed());
  EXPECT_TRUE(second->closed());
  auto third = adapter_.subscribe_telemetry();
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(third->closed());
}

}  // namespace
}  // namespace sim_bridge::iracing
