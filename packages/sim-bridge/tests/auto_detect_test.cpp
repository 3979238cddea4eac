// Auto-detection against a fake /proc and real pages in a temporary shm folder.
#include "provider/auto_detect.hpp"

#include "other_user.hpp"
#include "support/sim_machine.hpp"

#include "shell/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace sim_bridge;
using sim_bridge::testing::SimMachine;

// The parts of a detection that most tests compare. Whether the page is another user's is left
// out, so the test about that calls auto_detect_sims itself.
struct Found {
  SimulatorKind simulator;
  std::string process;
  bool api;
  friend bool operator==(const Found&, const Found&) = default;
};

std::vector<Found> detect() {
  std::vector<Found> out;
  for (const auto& d : auto_detect_sims()) out.push_back({d.simulator, d.process, d.api_available});
  return out;
}

// GoogleTest finds this by its name and argument type, and prints a failed comparison as, for
// example, "IRacing/iRacingSim64DX11.exe/1" instead of raw bytes.
void PrintTo(const Found& f, std::ostream* os) { *os << debug_name(f.simulator) << "/" << f.process << "/" << f.api; }

TEST(AutoDetect, IRacingReportsItsFixedProcessName) {
  SimMachine machine;
  machine.run("iRacing\\iRacingSim64DX12.exe");
  machine.run("explorer.exe");
  machine.publish("Local\\IRSDKMemMapFileName");
  // The DX12 program is running, yet the DX11 name is reported: iRacing's reported name is fixed.
  // The folder before the file name does not hinder the match.
  EXPECT_EQ(detect(), (std::vector<Found>{{SimulatorKind::IRacing, "iRacingSim64DX11.exe", true}}));
}

// One page decides for both simulators, so they become available together. The programs are
// started in the opposite order to the expected list, and acc.exe is reported under the shipping
// name.
TEST(AutoDetect, AssettoCorsaAndCompetizioneShareTheirProbe) {
  for (bool published : {false, true}) {
    SimMachine machine;
    machine.run("acc.exe");
    machine.run("AssettoCorsa\\acs.exe");
    if (published) machine.publish("Local\\acpmf_physics");
    EXPECT_EQ(detect(), (std::vector<Found>{{SimulatorKind::AssettoCorsa, "acs.exe", published},
                                            {SimulatorKind::Acc, "AC2-Win64-Shipping.exe", published}}));
  }
}

// The programs are started in exactly the reverse of the expected order, which shows that the
// result follows the detection order and not the process list. Only the three simulators whose
// pages are published below count as available.
TEST(AutoDetect, DetectionOrderAndProbesOfEverySimulator) {
  SimMachine machine;
  for (auto name :
       {"RRRE64.exe", "AMS2AVX.exe", "LMU.exe", "rFactor2.exe", "AC2-Win64-Shipping.exe", "acs.exe", "iRacingSim.exe"})
    machine.run(name);
  machine.publish("$rFactor2SMMP_Telemetry$");
  machine.publish("$pcars2$");
  machine.publish("LMU_Data");
  EXPECT_EQ(detect(), (std::vector<Found>{
                          {SimulatorKind::IRacing, "iRacingSim64DX11.exe", false},
                          {SimulatorKind::AssettoCorsa, "acs.exe", false},
                          {SimulatorKind::Acc, "AC2-Win64-Shipping.exe", false},
                          {SimulatorKind::RFactor2, "rFactor2.exe", true},
                          {SimulatorKind::LeMansUltimate, "lmu.exe", true},
                          {SimulatorKind::Automobilista2, "AMS2AVX.exe", true},
                          {SimulatorKind::RaceRoom, "RRRE64.exe", false},
                      }));
}

// /dev/shm is every user's: a page another user made under the game's name is never read, and
// detection says whose it is instead of waiting for it.
TEST(AutoDetect, APageOfAnotherUserIsNotAvailableAndSaysWhose) {
  SimMachine machine;
  machine.run("iRacingSim64DX11.exe");
  if (!machine.publish_as(vantorel::testing::kOtherUser, "Local\\IRSDKMemMapFileName"))
    GTEST_SKIP() << "only root can give a page to another user";
  shell::log::Capture log;
  const auto found = auto_detect_sims();
  // Another user's page does not hide the simulator: it is still found, just without an available
  // API.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].api_available);
  EXPECT_TRUE(found[0].page_of_another_user);
  EXPECT_TRUE(log.contains("iRacing is running, but its shared memory "));
  EXPECT_TRUE(log.contains("IRSDKMemMapFileName belongs to another user of this computer and is not read"));
}

// Pages under both spellings are published, and RaceRoom still reports no API. Its process is
// matched without regard to case and reported in its fixed spelling.
TEST(AutoDetect, RaceRoomIsNeverProbed) {
  SimMachine machine;
  machine.run("rrre64.exe");
  machine.publish("$R3E");
  machine.publish("R3E");
  EXPECT_EQ(detect(), (std::vector<Found>{{SimulatorKind::RaceRoom, "RRRE64.exe", false}}));
}

// The mixed case of the running program is matched and reported in lower case. Without its page
// the simulator is still found, and the log says that the game may be loading.
TEST(AutoDetect, LeMansUltimateByItsLongNameReportsTheListedName) {
  SimMachine machine;
  machine.run("Le Mans Ultimate\\Le Mans ULTIMATE.exe");
  shell::log::Capture log;
  EXPECT_EQ(detect(), (std::vector<Found>{{SimulatorKind::LeMansUltimate, "le mans ultimate.exe", false}}));
  EXPECT_TRUE(
      log.contains("LMU process detected as 'le mans ultimate.exe' (api_available=false). LMU_Data shared "
                   "memory not yet available \u2014 game may still be loading"));
}

// This spelling is enough to detect the game but gives no process name to report, so callers must
// cope with an empty one even when the API is available.
TEST(AutoDetect, LeMansUltimateUnderItsCompactNameReportsNoProcess) {
  SimMachine machine;
  machine.run("lemansultimate.exe");
  machine.publish("LMU_Data");
  shell::log::Capture log;
  EXPECT_EQ(detect(), (std::vector<Found>{{SimulatorKind::LeMansUltimate, "", true}}));
  EXPECT_TRUE(log.contains("LMU process detected as '' (api_available=true). Native shared memory ready"));
}

// Detection runs once a second while the page shows the simulators: what it found of Le Mans
// Ultimate is said at info when it changes, at debug while it stays the same.
TEST(AutoDetect, LeMansUltimateIsLoggedAtInfoOncePerChange) {
  SimMachine machine;
  machine.run("lmu64.exe");
  shell::log::Capture log;
  // Keeps only the Le Mans Ultimate lines of one level, so other messages logged by detection do
  // not disturb the counts below.
  const auto lines = [&](shell::log::Level level) {
    std::vector<std::string> found;
    for (const auto& r : log.records())
      if (r.level == level && r.message.starts_with("LMU process detected as")) found.push_back(r.message);
    return found;
  };
  // Three rounds without the page, then three with it. The first round of each half is a change
  // and goes to info, which leaves 2 lines there and 2 + 2 = 4 at debug.
  for (int second = 0; second < 3; ++second) detect();
  machine.publish("LMU_Data");
  for (int second = 0; second < 3; ++second) detect();
  EXPECT_EQ(lines(shell::log::Level::info),
            (std::vector<std::string>{"LMU process detected as 'lmu64.exe' (api_available=false). LMU_Data shared "
                                      "memory not yet available \u2014 game may still be loading",
                                      "LMU process detected as 'lmu64.exe' (api_available=true). Native shared "
                                      "memory ready"}));
  EXPECT_EQ(lines(shell::log::Level::debug).size(), 4u);
}

// One name has a letter before "lmu" and the other is only the start of the long name, so neither
// a match anywhere in the text nor a cut-off one may count.
TEST(AutoDetect, ANameThatMerelyContainsLmuFindsNothing) {
  SimMachine machine;
  machine.run("xlmu.exe");
  machine.run("le mans.exe");
  EXPECT_TRUE(detect().empty());
}

// The byte 0xff can't occur in UTF-8, so it is replaced by U+FFFD, whose three bytes are EF BF BD.
// The name thus stays valid text for JSON and the log.
TEST(AutoDetect, InvalidBytesInAReportedNameBecomeReplacementCharacters) {
  SimMachine machine;
  machine.run("lmu.exe");
  machine.run("lmu-tool\xff");  // listed before lmu.exe, and so the one reported
  EXPECT_EQ(detect(), (std::vector<Found>{{SimulatorKind::LeMansUltimate, "lmu-tool\xef\xbf\xbd", false}}));
}

TEST(AutoDetect, NothingFoundLogsHowManyDistinctNamesWereScanned) {
  SimMachine machine;
  machine.run("bash");
  // The second bash adds nothing to the count: three processes, two distinct names.
  machine.run("bash");
  machine.run("steam.exe");
  shell::log::Capture log;
  EXPECT_TRUE(detect().empty());
  EXPECT_TRUE(log.contains("No sim processes found. Scanned 2 running processes."));
}

// Names are the processes' own, whole: a comma or a line break in one is no field or line of a
// list, so it cannot pass for another program, nor lose the part after it.
TEST(AutoDetect, NamesWithCommasOrLineBreaksStayWhole) {
  SimMachine machine;
  // Split at the line break, this name would yield a false acs.exe; the next one, split at its
  // comma, would lose "beta.exe".
  machine.run("tool\nacs.exe");
  machine.run("Le Mans Ultimate, beta.exe");
  EXPECT_EQ(detect(), (std::vector<Found>{{SimulatorKind::LeMansUltimate, "le mans ultimate, beta.exe", false}}));
}

TEST(AutoDetect, AProcessListThatCannotBeReadFindsNothing) {
  SimMachine machine;
  // A simulator is running before the process folder is pointed elsewhere, so the empty result
  // comes from the unreadable list and not from an idle machine.
  machine.run("acs.exe");
  ::setenv("VANTOREL_PROC_DIR", "/nonexistent/vantorel-proc", 1);
  shell::log::Capture log;
  EXPECT_TRUE(auto_detect_sims().empty());
  EXPECT_TRUE(log.contains("No sim processes found. Scanned 0 running processes."));
}

// Five lines give three names: the blank one is dropped, and the two spellings of acs.exe become
// one after lower-casing. Both kinds of line ending are accepted, as is a last line with none.
TEST(ProcessListParsing, FirstFieldUnquotedAndLowerCased) {
  auto names = parse_process_list(
      "\"iRacingSim64DX12.exe\",\"1\",\"Console\",\"1\",\"10 K\"\r\n"
      "\"ACS.EXE\",\"2\"\n"
      "bare line without commas\r\n"
      "\r\n"
      "\"acs.exe\",\"3\"");
  EXPECT_EQ(names, (std::set<std::string>{"iracingsim64dx12.exe", "acs.exe", "bare line without commas"}));
}

TEST(ProcessListParsing, TrimDoubleQuotes) {
  struct Case {
    std::string_view in, out;
  };
  // Quotes are taken from both ends, however many there are, while one inside the name stays. A
  // text made of quotes alone becomes empty.
  for (auto c :
       std::vector<Case>{{"\"\"name\"", "name"}, {"na\"me", "na\"me"}, {"\"\"\"", ""}, {"plain", "plain"}, {"", ""}})
    EXPECT_EQ(trim_double_quotes(c.in), c.out) << c.in;
}

}  // namespace
