/*
 * Checks how an Assetto Corsa install is found and how car, track and set-up data are read from
 * it, using temporary folders and captured log output. The text helpers come first, mostly as
 * tables of input and expected result. The install tests build on them: a game folder is resolved
 * from an override, Steam or fixed folders, and the car and track loaders take a game folder as
 * their starting point. Set-ups are looked up separately, under the user's documents. A process
 * runner must be in place before the resolver asks Steam, and a log capture before the call whose
 * warning is checked.
 */
#include "adapters/assetto_corsa/content.hpp"

#include "ac_install_tree.hpp"
#include "fifo_guard.hpp"
#include "temp_folder.hpp"

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "shell/json.hpp"
#include "shell/log.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace acs = sim_bridge::assetto_corsa;
namespace fs = std::filesystem;
using acs::testing::InstallTree;

namespace {

TEST(AcUiJson, CleaningLetsTheLooseJsonOfTheFilesParse) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"({"a": 1, /* note */ "b": 2})", R"({"a": 1,  "b": 2})"},
      {"{\"a\": 1 // tail\n}", "{\"a\": 1 \n}"},
      {R"({"a": [1, 2, ], "b": 3,})", R"({"a": [1, 2 ], "b": 3})"},
      {"{\"a\": 1,\r\n\t }", "{\"a\": 1\r\n\t }"},
      {"{\"name\": \"tab\there\nline\"}", "{\"name\": \"tabhereline\"}"},
      {R"({"u": "http://x/*y*/", "q": "say \"hi\" // no"})", R"({"u": "http://x/*y*/", "q": "say \"hi\" // no"})"},
      {"{\"esc\": \"a\\\tb\"}", "{\"esc\": \"a\\\tb\"}"},  // the character after a backslash stays
      {"[1 /*/ still comment */, 2]", "[1 , 2]"},
      {"[1] /* never closed", "[1] "},
      {"[1] // no line feed", "[1] "},
      {"[1, 2],  ", "[1, 2],  "},  // a comma with only white space after it stays
      {"a / b", "a / b"},
  };
  for (const auto& c : cases) EXPECT_EQ(acs::ac_clean_ui_json(c.in), c.out) << c.in;
  // The comma is dropped only before a closing bracket or brace, so this text stays invalid and
  // the parser must still refuse it.
  EXPECT_FALSE(shell::parse_json(acs::ac_clean_ui_json("[1, 2],  ")).has_value());
}

TEST(AcUiJson, ReadsWindows1252ByteOrderMarksAndReportsAFailedRead) {
  const vantorel::testing::TempFolder dir("vantorel-ac");
  const auto latin = dir.path() / "latin.json";
  // These bytes are not valid UTF-8, so they have to be read as Windows-1252: 0x99 becomes U+2122
  // and 0xE9 becomes U+00E9. 0x81 has no character in that code page and comes through as the
  // control character U+0081.
  std::ofstream(latin, std::ios::binary) << "{\"name\": \"Fiat\x99 \x81 \xE9\"}";
  const auto text = acs::ac_read_ui_json_text(latin);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "{\"name\": \"Fiat\u2122 \u0081 \u00e9\"}");

  const auto bom = dir.path() / "bom.json";
  std::ofstream(bom, std::ios::binary)
      << "\xEF\xBB\xBF{\n  // comment\n  \"name\": \"A\tB\",\n  \"tags\": [\"x\",],\n}";
  // The reader returns text that is already cleaned, so it can go straight to the parser: the byte
  // order mark, the comment and the comma after "x" are gone, and the raw tab in the name is
  // dropped, turning A, tab, B into "AB".
  const auto cleaned = acs::ac_read_ui_json_text(bom);
  ASSERT_TRUE(cleaned.has_value());
  const auto parsed = shell::parse_json(*cleaned);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ((*parsed)["name"], "AB");

  const auto missing = acs::ac_read_ui_json_text(dir.path() / "none.json");
  ASSERT_FALSE(missing.has_value());
  // The error is the bare system message without the path; the car loader's warning puts the path
  // in front of it.
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(AcSteam, FolderFromRegOutput) {
  struct Case {
    std::string output;
    std::optional<std::string> folder;
  };
  // The value is what follows REG_SZ, trimmed at the ends, with inner blanks kept as in "Program
  // Files (x86)". The first InstallPath line decides: when it has REG_EXPAND_SZ, a later REG_SZ
  // line is not used. An empty value counts as no folder, and a second REG_SZ on the same line
  // ends the value.
  const Case cases[] = {
      {"\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Valve\\Steam\r\n    InstallPath    REG_SZ    C:\\Program "
       "Files (x86)\\Steam   \r\n\r\n",
       "C:\\Program Files (x86)\\Steam"},
      {"    InstallPath    REG_EXPAND_SZ    C:\\Steam\n    InstallPath    REG_SZ    D:\\Other\n", std::nullopt},
      {"    InstallPath    REG_SZ    \n", std::nullopt},
      {"ERROR: The system was unable to find the specified registry key or value.\n", std::nullopt},
      {"", std::nullopt},
      {"InstallPath REG_SZ /home/u/.steam/steam REG_SZ extra", "/home/u/.steam/steam"},
  };
  for (const auto& c : cases) EXPECT_EQ(acs::steam_folder_from_reg_output(c.output), c.folder) << c.output;
}

TEST(AcSteam, LibraryPathsFromTheVdf) {
  // Keys count wherever they stand, without regard to nesting. An empty value is skipped, a "path"
  // alone on its line does not take its value from the next one, a missing end quote lets the
  // value run to the line's end, and "pathx" is a different key.
  const std::string vdf =
      "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n"
      "\t\t\"label\"\t\t\"\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"/mnt/games/SteamLibrary\"\n\t}\n"
      "\t\"path\"\t\t\"\"\n\t\"path\"\n\t\"path\"  \"/unterminated\n\t\"pathx\"\t\"/nope\"\n}\n";
  // Doubled backslashes are returned as they stand in the file, so whoever turns these strings
  // into folders has to cope with them.
  EXPECT_EQ(acs::library_paths_from_vdf(vdf), (std::vector<std::string>{"C:\\\\Program Files (x86)\\\\Steam",
                                                                        "/mnt/games/SteamLibrary", "/unterminated"}));
}

TEST(AcNames, JoinsFirstNameAndSurnameWithoutRepeating) {
  struct Case {
    std::string first, second, joined;
  };
  // Both parts are trimmed first. If one contains the other, ignoring case, the longer is returned
  // in its own spelling: "Ayrton Senna" with "senna" gives "Ayrton Senna". When they differ only
  // in case the first wins, so "MAX" with "max" gives "MAX". Otherwise they are joined with one
  // space.
  const Case cases[] = {
      {"  ", " Senna ", "Senna"},
      {"Ayrton", "", "Ayrton"},
      {"", "", ""},
      {"Ayrton", "Ayrton Senna", "Ayrton Senna"},
      {"Ayrton Senna", "senna", "Ayrton Senna"},
      {"MAX", "max", "MAX"},
      {"Max", "Verstappen", "Max Verstappen"},
      {"\u00c9mile", "\u00e9mile Dupont", "\u00e9mile Dupont"},  // full Unicode lower-casing
      {"\u0130", "i\u0307", "\u0130"},  // only the full mapping lower-cases U+0130 to i + dot above
  };
  for (const auto& c : cases) EXPECT_EQ(acs::ac_join_names(c.first, c.second), c.joined) << c.first << "|" << c.second;
}

TEST(AcIds, OnlyPlainFolderNamesAreAccepted) {
  // Dots are refused only when the whole name is "." or "..", so "..x" and "a.b" remain usable.
  for (const std::string_view ok : {"ks_ferrari_488_gt3", "monza", "gp", "..x", "a.b", "spa 2020"})
    EXPECT_TRUE(acs::is_plain_component(ok)) << ok;
  using namespace std::string_view_literals;
  // The sv suffix matters for "x\0y": it keeps the full length of three, where a plain literal
  // would end at the zero byte and be tested as "x". Backslashes and colons are refused on every
  // platform, because the ids follow Windows naming.
  for (const std::string_view bad :
       {""sv, "."sv, ".."sv, "../secrets"sv, "a/b"sv, "a\\b"sv, "C:"sv, "C:evil"sv, "x\0y"sv, "/etc"sv, "\\\\server"sv})
    EXPECT_FALSE(acs::is_plain_component(bad)) << bad;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own
// InstallTree and no game, library list or set-up carries over.
class AcInstallTest : public ::testing::Test {
 protected:
  InstallTree tree_;
};

TEST_F(AcInstallTest, OverrideWithContentIsUsedWithoutAskingSteam) {
  const auto game = tree_.make_game(tree_.root() / "games" / "ac");
  auto recorder = tree_.steam_answers("    InstallPath    REG_SZ    " + tree_.steam().string());
  EXPECT_EQ(acs::ac_resolve_install_dir(game.string()), game);
  // Steam has an answer ready here, so an empty call list shows that the override was settled
  // before any query was made.
  EXPECT_TRUE(recorder->calls().empty());
}

TEST_F(AcInstallTest, OverrideWithoutContentWarnsAndFallsThroughToSteam) {
  fs::create_directories(tree_.root() / "empty");
  const auto game = tree_.make_game(tree_.steam() / "steamapps" / "common" / "assettocorsa");
  auto recorder = tree_.steam_answers("    InstallPath    REG_SZ    " + tree_.steam().string());
  // The capture has to exist before the resolver runs, or the warning about the override would be
  // missed.
  shell::log::Capture capture;
  const auto override_dir = (tree_.root() / "empty").string();
  EXPECT_EQ(acs::ac_resolve_install_dir(override_dir), game);
  EXPECT_TRUE(capture.contains("User-configured AC install dir invalid (missing content/): " + override_dir));
  const auto calls = recorder->calls();
  // Must be an ASSERT: calls[0] is read next and would be out of range if no query had been
  // recorded.
  ASSERT_EQ(calls.size(), 1u);
  const auto& call = calls[0];
  EXPECT_EQ(call.program, "reg");
  EXPECT_EQ(call.args, (std::vector<std::string>{"query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Valve\\Steam",
                                                 "/v", "InstallPath"}));
  EXPECT_TRUE(call.time_limit.has_value()) << "the registry query must be bounded in time";
}

TEST_F(AcInstallTest, SteamLibrariesAreSearchedInFileOrder) {
  const auto first = tree_.root() / "lib1";
  const auto second = tree_.root() / "lib2";
  // The first library has the usual Steam folders but not the game, so the search has to go on to
  // the second entry instead of stopping at the first library that exists.
  fs::create_directories(first / "steamapps" / "common");
  const auto game = tree_.make_game(second / "steamapps" / "common" / "assettocorsa");
  tree_.write_vdf("\"libraryfolders\"\n{\n  \"0\" { \n    \"path\"  \"" + first.string() +
                  "\"\n  }\n  \"1\" {\n    \"path\"  \"" + second.string() + "\"\n  }\n}\n");
  auto recorder = tree_.steam_answers("    InstallPath    REG_SZ    " + tree_.steam().string());
  EXPECT_EQ(acs::ac_resolve_install_dir(std::nullopt), game);
}

TEST_F(AcInstallTest, AWindowsLibraryPathWithDoubledBackslashesIsFoundOnTheDriveRoot) {
  const auto game =
      tree_.make_game(tree_.drive_c() / "Games" / "SteamLibrary" / "steamapps" / "common" / "assettocorsa");
  tree_.write_vdf("\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Games\\\\SteamLibrary\"\n\t}\n}\n");
  auto recorder = tree_.steam_answers("    InstallPath    REG_SZ    " + tree_.steam().string());
  EXPECT_EQ(acs::ac_resolve_install_dir(std::nullopt), game);
}

TEST_F(AcInstallTest, ARegLineWithoutRegSzGoesStraightToTheFixedFolders) {
  // A library that holds the game is listed, but the vdf must not be consulted.
  const auto library = tree_.make_game(tree_.root() / "lib" / "steamapps" / "common" / "assettocorsa");
  tree_.write_vdf("\"path\" \"" + (tree_.root() / "lib").string() + "\"\n");
  // The type is the only thing wrong with this answer: the folder it names is the one whose
  // library list leads to the game. Without a usable value the resolver does not read that list.
  auto recorder = tree_.steam_answers("    InstallPath    REG_EXPAND_SZ    " + tree_.steam().string());
  EXPECT_EQ(acs::ac_resolve_install_dir(std::nullopt), std::nullopt);

  // A fixed folder counts only with "content/tracks" inside.
  const auto fixed = tree_.drive_c() / "Program Files (x86)" / "Steam" / "steamapps" / "common" / "assettocorsa";
  // "content" alone is not enough, so the next call still finds nothing; the same folder is
  // accepted once "tracks" is added.
  fs::create_directories(fixed / "content");
  EXPECT_EQ(acs::ac_resolve_install_dir(std::nullopt), std::nullopt);
  fs::create_directories(fixed / "content" / "tracks");
  EXPECT_EQ(acs::ac_resolve_install_dir(std::nullopt), fixed);
}

TEST_F(AcInstallTest, ARegProgramThatCannotStartOrHangsLeavesTheFixedFolders) {
  const auto fixed =
      tree_.make_game(tree_.drive_c() / "Program Files" / "Steam" / "steamapps" / "common" / "assettocorsa");
  {
    auto recorder = std::make_shared<platform::process::Recorder>();  // no rule: cannot start
    // The block ends this runner before the next one is installed, so the two failures are tested
    // apart from each other.
    platform::process::ScopedRunner scope(recorder);
    EXPECT_EQ(acs::ac_resolve_install_dir(std::nullopt), fixed);
  }
  auto recorder = std::make_shared<platform::process::Recorder>();
  // Now the program does have a rule, but yields an exit code of -1 and no output. The resolver
  // must treat this like a failed start and go on to the fixed folders.
  recorder->on("reg", platform::process::Output{-1, "", "", true});
  platform::process::ScopedRunner scope(recorder);
  EXPECT_EQ(acs::ac_resolve_install_dir(std::nullopt), fixed);
}

TEST_F(AcInstallTest, CarDescriptionsAndTheirWarnings) {
  const auto game = tree_.make_game(tree_.root() / "ac");
  // The comma before the closing brace is deliberate: it shows that the loader cleans the text
  // before parsing it.
  tree_.write_car(game, "good", R"({"name": "Mazda MX-5 Cup", "brand": "Mazda", "class": "street", })");
  // Only the name is required. A brand of the wrong type or an absent class becomes an empty
  // string and does not reject the car.
  tree_.write_car(game, "plain", R"({"name": "Plain", "brand": 5})");
  tree_.write_car(game, "noname", R"({"brand": "X"})");
  tree_.write_car(game, "emptyname", R"({"name": ""})");
  tree_.write_car(game, "broken", R"({"name": )");
  // Valid JSON, but not an object. It is reported as a missing name, not as a parse failure.
  tree_.write_car(game, "array", R"(["name"])");
  // A game's install is the user's to write: a FIFO planted there is refused, never waited on.
  const auto ui_of = [&](const std::string& car) { return game / "content" / "cars" / car / "ui" / "ui_car.json"; };
  fs::create_directories(ui_of("fifo").parent_path());
  // Opening a FIFO for reading normally blocks until a writer appears, so the loader has to look
  // at the file type before it reads.
  ASSERT_EQ(::mkfifo(ui_of("fifo").c_str(), 0600), 0);

  const auto good = acs::ac_load_car_ui(game, "good");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->car, "good");
  EXPECT_EQ(good->name, "Mazda MX-5 Cup");
  EXPECT_EQ(good->brand, "Mazda");
  EXPECT_EQ(good->car_class, "street");
  const auto plain = acs::ac_load_car_ui(game, "plain");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->brand, "");
  EXPECT_EQ(plain->car_class, "");

  struct Case {
    std::string car;
    std::string warning;
  };
  // Each way to fail has its own wording, and a missing name is told apart from an empty one. The
  // "broken" row stops at the colon because the parser's own message follows.
  const Case cases[] = {
      {"noname", "AC: car 'noname' ui_car.json missing 'name' field"},
      {"array", "AC: car 'array' ui_car.json missing 'name' field"},
      {"emptyname", "AC: car 'emptyname' ui_car.json has empty name field"},
      {"broken", "AC: failed to parse JSON for car 'broken': "},
      {"absent", "AC: failed to read " + ui_of("absent").string() + ": No such file or directory"},
      {"fifo",
       "AC: failed to read " + ui_of("fifo").string() + ": " + ui_of("fifo").string() + " is not a regular file"},
  };
  for (const auto& c : cases) {
    // A new capture for each car keeps a warning from an earlier row from satisfying this one.
    shell::log::Capture capture;
    // The call runs through the guard so that a loader which did wait on the FIFO would not hang
    // the whole test run.
    EXPECT_FALSE(vantorel::testing::without_waiting_on(ui_of(c.car), [&] { return acs::ac_load_car_ui(game, c.car); }))
        << c.car;
    EXPECT_TRUE(capture.contains(c.warning)) << c.car;
  }
  // symlink_status looks at the entry without opening it, and shows that the load neither replaced
  // nor removed the FIFO.
  EXPECT_EQ(fs::symlink_status(ui_of("fifo")).type(), fs::file_type::fifo);
}

TEST_F(AcInstallTest, IdsFromSharedMemoryNeverLeaveTheInstall) {
  const auto game = tree_.make_game(tree_.root() / "ac");
  // A description that a hostile id could reach if it were joined as a path.
  fs::create_directories(tree_.root() / "ui");
  // Placed exactly where a joined id would lead: from ac/content/cars, "../../.." climbs to the
  // tree's root, and adding ui/ui_car.json gives this file.
  std::ofstream(tree_.root() / "ui" / "ui_car.json") << R"({"name": "outside"})";
  std::ofstream(tree_.root() / "ui" / "ui_track.json") << R"({"name": "outside"})";
  tree_.write_track(game, "monza", "", R"({"name": "Monza"})");

  for (const std::string_view id : {"../../..", "..", ".", "", "../../../ui/..", "C:\\x", "a/../../.."}) {
    shell::log::Capture capture;
    EXPECT_FALSE(acs::ac_load_car_ui(game, id).has_value()) << id;
    EXPECT_FALSE(acs::ac_load_track_ui(game, id, "").has_value()) << id;
    EXPECT_FALSE(capture.contains("outside")) << id;
    // The log is checked as well as the result, because a failed read writes its full path there.
    EXPECT_FALSE(capture.contains(tree_.root().string() + "/ui")) << id;
  }
  // A hostile layout id is a layout without its own file: the track's general one serves.
  const auto track = acs::ac_load_track_ui(game, "monza", "../../../..");
  ASSERT_TRUE(track.has_value());
  EXPECT_EQ(track->name, "Monza");
}

TEST_F(AcInstallTest, TrackDescriptionsPreferTheLayoutsOwnFile) {
  const auto game = tree_.make_game(tree_.root() / "ac");
  tree_.write_track(game, "ks_nordschleife", "",
                    R"({"name": "Nordschleife", "country": "Germany", "length": "20832"})");
  // The length is a number here and a string in the general file, so the two loads show both
  // outcomes for that field.
  tree_.write_track(game, "ks_nordschleife", "endurance", R"({"name": "Nordschleife Endurance", "length": 25000})");
  tree_.write_track(game, "broken", "", R"({"name": )");
  tree_.write_track(game, "unnamed", "", R"({"country": "Italy"})");

  const auto layout = acs::ac_load_track_ui(game, "ks_nordschleife", "endurance");
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->name, "Nordschleife Endurance");
  EXPECT_EQ(layout->config, "endurance");
  EXPECT_EQ(layout->length, "") << "a JSON number is not the length text";

  shell::log::Capture capture;
  // No file was written for "tourist", so the general description is used. The failed read is
  // still logged, and config keeps the layout that was asked for, not an empty one.
  const auto general = acs::ac_load_track_ui(game, "ks_nordschleife", "tourist");
  ASSERT_TRUE(general.has_value());
  EXPECT_EQ(general->name, "Nordschleife");
  EXPECT_EQ(general->config, "tourist");
  EXPECT_EQ(general->country, "Germany");
  EXPECT_EQ(general->length, "20832");
  EXPECT_TRUE(capture.contains("AC: track 'ks_nordschleife' (config='tourist') could not read "));

  EXPECT_FALSE(acs::ac_load_track_ui(game, "unnamed", "").has_value());
  EXPECT_FALSE(acs::ac_load_track_ui(game, "broken", "").has_value());
  EXPECT_TRUE(capture.contains("AC: failed to parse JSON for track 'broken' (config=''): "));
}

TEST_F(AcInstallTest, SetupsComeFromTheMostSpecificFolderThatHasOne) {
  // One folder level each for car, track and layout. The search starts at the deepest level and
  // moves up until a folder holds an .ini file.
  const auto base = tree_.profile() / "Documents" / "Assetto Corsa" / "setups" / "ks_bmw_m3_e30";
  tree_.write_file(base / "monza" / "gp" / "old.ini", 1);
  tree_.write_file(base / "monza" / "gp" / "New.INI", 5);
  tree_.write_file(base / "monza" / "gp" / "newest.txt", 9);
  tree_.write_file(base / "monza" / "track.ini", 3);
  tree_.write_file(base / "car.ini", 2);
  tree_.write_file(base / "spa" / "notes.txt", 9);

  const auto layout = acs::scan_ac_setups("ks_bmw_m3_e30", "monza", "gp");
  ASSERT_TRUE(layout.has_value());
  // Within the folder, New.INI with 5 wins over old.ini with 1. newest.txt has the highest number
  // but the wrong extension, which is compared without regard to case. The name is the file name
  // without its extension.
  EXPECT_EQ(layout->name, "New");
  EXPECT_EQ(layout->path, base / "monza" / "gp" / "New.INI");

  struct Case {
    std::string track, layout, name;
  };
  // A level that is empty, absent, not a plain name or without an .ini file is passed over. "spa"
  // holds only notes.txt, so the car's own file is returned; without a usable track, the layout
  // "gp" is ignored too.
  const Case cases[] = {
      {"monza", "", "track"}, {"monza", "other", "track"}, {"spa", "", "car"},   {"", "gp", "car"},
      {"..", "gp", "car"},    {"monza", "..", "track"},    {"imola", "", "car"},
  };
  for (const auto& c : cases) {
    const auto found = acs::scan_ac_setups("ks_bmw_m3_e30", c.track, c.layout);
    ASSERT_TRUE(found.has_value()) << c.track << "/" << c.layout;
    EXPECT_EQ(found->name, c.name) << c.track << "/" << c.layout;
  }
  // The car is the one part with no fallback: with an empty, unusable or unknown car there is no
  // wider folder to search.
  EXPECT_FALSE(acs::scan_ac_setups("", "monza", "gp").has_value());
  EXPECT_FALSE(acs::scan_ac_setups("..", "", "").has_value());
  EXPECT_FALSE(acs::scan_ac_setups("other_car", "monza", "gp").has_value());
}

// A Linux Steam install, as Proton runs the game: Steam's folder comes from the registry view's
// "reg" stand-in, and the game's documents live in its Proton prefix.
TEST_F(AcInstallTest, AProtonInstallIsFoundThroughTheRegistryViewAndItsPrefix) {
  // The stand-in lives with the registry view; naming it links it in.
  ASSERT_TRUE(platform::registry::parse_hive("HKLM").has_value());
  const auto steam = tree_.root() / "home" / ".local" / "share" / "Steam";
  const auto game = tree_.make_game(steam / "steamapps" / "common" / "assettocorsa");
  {
    // Uses the system runner in place of a recorder, so the query passes through the registry view
    // instead of getting a prepared answer.
    platform::process::ScopedRunner system(platform::process::system_runner());
    const auto found = acs::ac_resolve_install_dir(std::nullopt);
    ASSERT_TRUE(found.has_value());
    // Compares the folders by identity, not by spelling, since the resolver may reach the same
    // place by a differently written path.
    EXPECT_TRUE(fs::equivalent(*found, game));
  }

  // The prefix is worked out from Steam's canonical path, with links resolved, and the game's
  // Steam app id.
  const auto prefix_profile = platform::paths::proton_steamuser_dir(fs::canonical(steam), acs::kSteamAppId);
  tree_.write_file(prefix_profile / "Documents" / "Assetto Corsa" / "setups" / "ks_audi_r8_lms" / "spa" / "wet.ini", 1);
  const auto setup = acs::scan_ac_setups("ks_audi_r8_lms", "spa", "");
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(setup->name, "wet");

  // A set-ups folder in the user's own profile comes first.
  tree_.write_file(tree_.profile() / "Documents" / "Assetto Corsa" / "setups" / "ks_audi_r8_lms" / "dry.ini", 1);
  // The profile is chosen before the depth of the folder counts: dry.ini, at car level in the
  // user's own profile, wins over the more specific spa/wet.ini in the prefix.
  EXPECT_EQ(acs::scan_ac_setups("ks_audi_r8_lms", "spa", "")->name, "dry");
}

}  // namespace
