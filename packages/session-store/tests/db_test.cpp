// The database file, its schema and migration, and the command frame around every command.
#include "store_fixture.hpp"

#include "db.hpp"
#include "schema.hpp"

#include "shell/log.hpp"

#include <gmock/gmock.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>

namespace session_store::testing {
namespace {

using ::testing::HasSubstr;

// What a file holds, compared by name: each table with its column names, and the index names.
struct Layout {
  std::map<std::string, std::set<std::string>> tables;
  std::set<std::string> indexes;
  bool operator==(const Layout&) const = default;
};

Layout layout_of(const std::filesystem::path& file) {
  Layout out;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  auto each = [&](const std::string& sql, auto fn) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(stmt) == SQLITE_ROW) fn(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
  };
  std::vector<std::string> tables;
  each("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
       [&](const char* name) { tables.emplace_back(name); });
  for (const auto& t : tables)
    each("SELECT name FROM pragma_table_info('" + t + "')", [&](const char* c) { out.tables[t].insert(c); });
  each("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'",
       [&](const char* name) { out.indexes.insert(name); });
  sqlite3_close(db);
  return out;
}

class DatabaseTest : public StoreTest {};

TEST_F(DatabaseTest, FirstCommandCreatesTheFileWithTheFullSchemaInWalMode) {
  EXPECT_FALSE(std::filesystem::exists(db_file()));
  EXPECT_EQ(ok("session_get", {{"sessionId", "x"}}), json(nullptr));  // any command opens it

  Layout layout = layout_of(db_file());
  std::set<std::string> tables;
  for (const auto& [name, columns] : layout.tables) tables.insert(name);
  EXPECT_EQ(tables, (std::set<std::string>{"sessions", "laps", "device_sessions", "drivers", "session_drivers",
                                           "incidents", "input_analytics"}));
  EXPECT_TRUE(layout.tables["sessions"].contains("archived_at"));
  for (const char* index : {"idx_sessions_simulator", "idx_drivers_dangerous", "idx_drivers_list",
                            "idx_input_analytics_axis", "idx_sessions_archived_at"})
    EXPECT_TRUE(layout.indexes.contains(index)) << index;
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
}

TEST_F(DatabaseTest, OlderFileIsMigratedToTheSameLayoutAsAFreshOne) {
  // A fresh file in a folder of its own, for comparison.
  const vantorel::testing::TempFolder fresh_dir("vantorel-store-fresh");
  SessionStoreState fresh("vantorel",
                          [dir = fresh_dir.path()] { return std::expected<std::filesystem::path, std::string>(dir); });
  ASSERT_TRUE(call_command(fresh, "session_store_init", json::object())->has_value());

  // An older file: sessions without archived_at, no analytics table, no composite indexes.
  std::filesystem::create_directories(db_file().parent_path());
  sql(R"(CREATE TABLE sessions (id TEXT PRIMARY KEY, simulator TEXT NOT NULL, track_name TEXT NOT NULL,
           track_config TEXT, track_length REAL, car_name TEXT, car_class TEXT, session_type TEXT NOT NULL,
           started_at TEXT NOT NULL, ended_at TEXT, source TEXT NOT NULL, metadata TEXT,
           created_at TEXT DEFAULT (datetime('now')));
         CREATE INDEX idx_sessions_simulator ON sessions(simulator);
         INSERT INTO sessions (id, simulator, track_name, session_type, started_at, source)
           VALUES ('old', 'iracing', 'Spa', 'race', '2023-01-01T10:00:00.000Z', 'vantorel');)");
  EXPECT_FALSE(layout_of(db_file()).indexes.contains("idx_sessions_archived_at"));

  EXPECT_EQ(ok("session_store_init"), json(true));
  EXPECT_EQ(layout_of(db_file()), layout_of(fresh_dir / "Kormo" / "sessions.db"));
  // The column is appended last and old rows read as active.
  EXPECT_EQ(scalar("SELECT name FROM pragma_table_info('sessions') ORDER BY cid DESC LIMIT 1"), "archived_at");
  auto old = ok("session_get", {{"sessionId", "old"}});
  EXPECT_EQ(old["archivedAt"], json(nullptr));
  EXPECT_EQ(old["trackName"], "Spa");
}

std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Another program's database at the store's path (a restored backup of something else, a file
// a tool wrote there) is refused before anything writes to it: the store neither adds its
// tables nor switches the file's journal.
TEST_F(DatabaseTest, AFileThatIsNotTheStoresIsRefusedAndLeftUnchanged) {
  struct Case {
    const char* what;
    const char* sql;
    const char* reason;
  } cases[] = {
      {"tables of its own", "CREATE TABLE notes (id TEXT, body TEXT); INSERT INTO notes VALUES ('n', 'x');",
       "it holds the table notes, which is not the store's"},
      {"a table named as the store's, other columns",
       "CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT); CREATE TABLE drivers (id TEXT, name TEXT);",
       "its table drivers has no column"},
      {"another program's application id, nothing else", "PRAGMA application_id=1234;",
       "it carries the application id 0x4d2 of another program"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(data_ / "Kormo");
    std::filesystem::create_directories(data_ / "Kormo");
    sql(c.sql);
    const std::string before = file_bytes(db_file());
    state_ = std::make_shared<SessionStoreState>(
        "vantorel", [dir = data_] { return std::expected<std::filesystem::path, std::string>(dir); });
    for (const char* command : {"session_store_init", "session_start", "session_list"}) {
      const std::string text = err(command, {{"session", session_json("s1")}, {"filter", json::object()}});
      EXPECT_THAT(text,
                  HasSubstr("Database error: not the session store's database, left unchanged: " + db_file().string()))
          << c.what;
      EXPECT_THAT(text, HasSubstr(c.reason)) << c.what;
    }
    EXPECT_EQ(file_bytes(db_file()), before) << c.what;
    EXPECT_FALSE(std::filesystem::exists(db_file().string() + "-wal")) << c.what;
    EXPECT_EQ(scalar("PRAGMA journal_mode"), "delete") << c.what;
  }
}

// Files of the store carry its application id; a file made before the id was written (with the
// store's tables alone) and an empty one are taken as the store's and marked.
TEST_F(DatabaseTest, OlderAndEmptyFilesAreAdopted) {
  for (bool older : {true, false}) {
    std::filesystem::remove_all(data_ / "Kormo");
    std::filesystem::create_directories(data_ / "Kormo");
    if (older)
      sql("CREATE TABLE drivers (id TEXT PRIMARY KEY, name TEXT NOT NULL, platform_id TEXT, simulator TEXT NOT NULL, "
          "tag TEXT NOT NULL DEFAULT 'unknown', notes TEXT, races_together INTEGER NOT NULL DEFAULT 0, "
          "incident_count INTEGER NOT NULL DEFAULT 0, first_seen TEXT NOT NULL, last_seen TEXT NOT NULL, "
          "metadata TEXT, created_at TEXT DEFAULT (datetime('now')));");
    else
      std::ofstream(db_file()).flush();
    state_ = std::make_shared<SessionStoreState>(
        "vantorel", [dir = data_] { return std::expected<std::filesystem::path, std::string>(dir); });
    ok("session_start", {{"session", session_json("s1")}});
    EXPECT_EQ(scalar("PRAGMA application_id"), std::to_string(kApplicationId)) << older;
    EXPECT_EQ(scalar("SELECT count(*) FROM sessions"), "1") << older;
  }
}

// Two programs (a second start racing the first, a test and the program) open a store that does
// not exist yet at the same moment: the one that comes second waits for the other's creation of
// the file, its schema and its journal mode as for any write, and both record.
TEST_F(DatabaseTest, TwoProcessesCreatingANewStoreTogetherBothRecord) {
  constexpr int kRounds = 40;
  std::vector<std::string> failures;
  for (int round = 0; round < kRounds; ++round) {
    const auto folder = data_ / ("round-" + std::to_string(round));
    std::filesystem::create_directories(folder);
    int gate[2], said[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(said), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
      children[c] = ::fork();
      ASSERT_GE(children[c], 0);
      if (children[c] != 0) continue;
      ::close(gate[1]);
      ::close(said[0]);
      SessionStoreState store("vantorel",
                              [folder] { return std::expected<std::filesystem::path, std::string>(folder); });
      char go;
      (void)!::read(gate[0], &go, 1);
      auto reply = call_command(store, "session_start", {{"session", session_json("s" + std::to_string(c))}});
      std::string text = reply && *reply ? "" : (reply ? reply->error().dump() : "unknown command");
      if (!text.empty()) (void)!::write(said[1], (text + "\n").data(), text.size() + 1);
      ::_exit(text.empty() ? 0 : 1);
    }
    ::close(gate[0]);
    ::close(said[1]);
    ::close(gate[1]);  // both go at once
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(said[0]);
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
    if (!text.empty()) failures.push_back("round " + std::to_string(round) + ": " + text);
  }
  EXPECT_THAT(failures, ::testing::IsEmpty());
}

TEST_F(DatabaseTest, ReopeningACurrentFileChangesNothing) {
  ok("session_start", {{"session", session_json("s1")}});
  Layout before = layout_of(db_file());
  SessionStoreState second("vantorel",
                           [dir = data_] { return std::expected<std::filesystem::path, std::string>(dir); });
  ASSERT_TRUE(call_command(second, "session_store_init", json::object())->has_value());
  EXPECT_EQ(layout_of(db_file()), before);
  EXPECT_EQ(scalar("SELECT count(*) FROM sessions"), "1");
}

TEST_F(DatabaseTest, ForeignKeysAreEnforcedOnTheStoresConnection) {
  EXPECT_EQ(err("session_add_lap", {{"lap", lap_json("l1", "nope", 1)}}),
            "Database error: FOREIGN KEY constraint failed");
}

TEST_F(DatabaseTest, InitTwiceOpensOnceAndLogsOnce) {
  shell::log::Capture capture;
  EXPECT_EQ(ok("session_store_init"), json(true));
  EXPECT_EQ(ok("session_store_init"), json(true));
  int opened = 0;
  for (const auto& r : capture.records())
    if (r.message == "Session store initialized for source: vantorel" && r.target == "session_store::store") ++opened;
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(capture.contains("Initializing session store schema"));
}

TEST_F(DatabaseTest, MissingDataFolderFailsEveryCommandUntilItIsThere) {
  bool available = false;
  SessionStoreState state("vantorel", [&]() -> std::expected<std::filesystem::path, std::string> {
    if (!available) return std::unexpected(std::string("Could not find data directory"));
    return data_;
  });
  for (const char* command : {"session_store_init", "session_get_db_path", "session_get_laps"}) {
    auto reply = call_command(state, command, json{{"sessionId", "x"}});
    ASSERT_FALSE(reply->has_value()) << command;
    EXPECT_EQ(reply->error(), "IO error: Could not find data directory") << command;
  }
  available = true;
  EXPECT_EQ(*call_command(state, "session_store_init", json::object()), json(true));
}

TEST_F(DatabaseTest, UnreadableFileFailsWithTheDatabaseErrorAndIsRetried) {
  std::filesystem::create_directories(db_file());  // a folder where the file should be
  EXPECT_THAT(err("session_store_init"), HasSubstr("Database error: "));
  std::filesystem::remove(db_file());
  EXPECT_EQ(ok("session_store_init"), json(true));
}

// The scenario of the test below, in a process of its own; what went wrong goes to standard
// error and the exit code is 0 when nothing did.
int read_only_scenario(const std::filesystem::path& data, uid_t run_as) {
  namespace fs = std::filesystem;
  if (run_as != ::geteuid() && (::setgid(run_as) != 0 || ::setuid(run_as) != 0)) return 2;
  auto folder = [data] { return std::expected<fs::path, std::string>(data); };
  std::string failures;
  {
    SessionStoreState first("vantorel", folder);
    auto created = call_command(first, "session_start", json{{"session", session_json("s0")}});
    if (!created->has_value()) failures += "first open: " + created->error().dump() + "\n";
  }
  const fs::path kormo = data / "Kormo", file = kormo / "sessions.db";
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  const struct {
    const char* what;
    bool folder_too;
  } cases[] = {{"the file", false}, {"the file and its folder", true}};
  for (const auto& c : cases) {
    const std::string id = c.folder_too ? "s2" : "s1";
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (c.folder_too) fs::permissions(kormo, read_only);
    SessionStoreState state("vantorel", folder);
    // The history stays readable.
    auto listed = call_command(state, "session_list", json{{"filter", json::object()}});
    if (!listed->has_value() || shell::as_tree(listed->value()).empty() ||
        shell::as_tree(listed->value()).back()["id"] != "s0")
      failures += std::string(c.what) +
                  " read-only, list: " + (listed->has_value() ? listed->value().dump() : listed->error().dump()) + "\n";
    auto refused = call_command(state, "session_start", json{{"session", session_json(id)}});
    const json expected = "Database error: attempt to write a readonly database: " + file.string();
    if (refused->has_value() || refused->error() != expected) {
      failures += std::string(c.what) +
                  " read-only: " + (refused->has_value() ? refused->value().dump() : refused->error().dump()) + "\n";
    }
    fs::permissions(kormo, fs::perms::owner_all, fs::perm_options::add);
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    auto started = call_command(state, "session_start", json{{"session", session_json(id)}});
    if (!started->has_value()) failures += std::string(c.what) + " writable again: " + started->error().dump() + "\n";
  }
  std::fputs(failures.c_str(), stderr);
  return failures.empty() ? 0 : 1;
}

// A database that can only be read (its file and folder left to another user by a run under
// sudo, say) opens read-only: the history shows, and writes fail with a clear error; once it can
// be written again the next write opens it for writing. Root writes anything, so as root the
// scenario runs as another user.
TEST_F(DatabaseTest, AFileThatCannotBeWrittenOpensReadOnlyUntilItCanBe) {
  constexpr uid_t kNobody = 65534;
  const uid_t run_as = ::geteuid() == 0 ? kNobody : ::geteuid();
  ASSERT_EQ(::chown(data_.c_str(), run_as, run_as), 0);
  EXPECT_EXIT(_exit(read_only_scenario(data_, run_as)), ::testing::ExitedWithCode(0), "");
}

// Mounts a small file system of its own at `dir`, in a mount namespace of the calling process
// (root's, else a user namespace's); false when the machine allows neither.
bool mount_small_disk(const std::filesystem::path& dir, const char* size) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("mode=0700,size=") + size).c_str()) == 0;
}

// Writes a file until the disk has no room left.
void fill_disk(const std::filesystem::path& file) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return;
  std::setvbuf(out, nullptr, _IONBF, 0);
  static const std::string block(4096, 'x');
  while (std::fwrite(block.data(), 1, block.size(), out) == block.size()) {}
  std::fclose(out);
}

// The scenario of the test below, in a process of its own (exit code 0: nothing went wrong;
// 3: no file system of its own could be mounted).
int disk_full_scenario(const std::filesystem::path& data) {
  namespace fs = std::filesystem;
  if (!mount_small_disk(data, "2m")) return 3;
  auto folder = [data] { return std::expected<fs::path, std::string>(data); };
  std::string failures;
  auto expect = [&](SessionStoreState& state, const char* what, const char* command, json args,
                    const std::optional<std::string>& rejection) {
    auto reply = call_command(state, command, std::move(args));
    const bool as_expected = rejection ? !reply->has_value() && reply->error() == *rejection : reply->has_value();
    if (!as_expected)
      failures += std::string(what) + ": " + command + " gave " +
                  (reply->has_value() ? reply->value().dump() : reply->error().dump()) + "\n";
    return reply->has_value() ? shell::as_tree(reply->value()) : json();
  };
  const std::optional<std::string> ok, disk_full = "Database error: disk full";
  {
    SessionStoreState first("vantorel", folder);
    expect(first, "first run", "session_start", {{"session", session_json("s1")}}, ok);
  }
  // The program starts on a full disk: the history shows, and writes say why they fail.
  fill_disk(data / "filler");
  SessionStoreState state("vantorel", folder);
  json list = expect(state, "full at start", "session_list", {{"filter", json::object()}}, ok);
  if (list.size() != 1) failures += "full at start: listed " + list.dump() + "\n";
  expect(state, "full at start", "session_start", {{"session", session_json("s2")}}, disk_full);
  // Room again: the next write opens the file for writing.
  fs::remove(data / "filler");
  expect(state, "room again", "session_start", {{"session", session_json("s2")}}, ok);
  // The disk fills while the program runs.
  fill_disk(data / "filler");
  expect(state, "full while running", "session_add_lap",
         {{"lap", lap_json("l1", "s2", 1, {{"metadata", std::string(256 * 1024, 'm')}})}}, disk_full);
  list = expect(state, "full while running", "session_list", {{"filter", json::object()}}, ok);
  if (list.size() != 2) failures += "full while running: listed " + list.dump() + "\n";
  fs::remove(data / "filler");
  expect(state, "room again", "session_add_lap", {{"lap", lap_json("l1", "s2", 1)}}, ok);
  std::fputs(failures.c_str(), stderr);
  return failures.empty() ? 0 : 1;
}

// A full disk neither hides the history nor passes for a broken one: a store that cannot write
// opens read-only, and a write that finds no room says "disk full" (SQLite reports some of these
// as "disk I/O error").
TEST_F(DatabaseTest, AFullDiskKeepsTheHistoryReadableAndSaysSo) {
  const pid_t probe = ::fork();
  if (probe == 0) _exit(mount_small_disk(data_, "64k") ? 0 : 3);
  int status = 0;
  ::waitpid(probe, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    GTEST_SKIP() << "this machine lets a test mount no file system of its own (no root, no user namespaces)";
  EXPECT_EXIT(_exit(disk_full_scenario(data_)), ::testing::ExitedWithCode(0), "");
}

// The data folder removed while the program runs (a clean-up tool, the user): the open file is no
// longer the one at the path, and what is written to it would be gone after a restart. The store
// notices and opens the file at its path anew, so every write it acknowledges is there after a
// restart.
TEST_F(DatabaseTest, AWriteAfterTheDatabaseWasRemovedIsKept) {
  ok("session_start", {{"session", session_json("before")}});
  std::filesystem::remove_all(data_ / "Kormo");
  ok("session_start", {{"session", session_json("after")}});
  ok("session_add_lap", {{"lap", lap_json("l1", "after", 1)}});
  EXPECT_EQ(ok("session_list", {{"filter", json::object()}}).size(), 1u);

  state_ = std::make_shared<SessionStoreState>(
      "vantorel", [dir = data_] { return std::expected<std::filesystem::path, std::string>(dir); });
  EXPECT_EQ(ok("session_get", {{"sessionId", "after"}})["id"], "after");
  EXPECT_EQ(ok("session_get_laps", {{"sessionId", "after"}}).size(), 1u);
}

TEST_F(DatabaseTest, ArgumentErrorsRejectBeforeTheStoreIsOpened) {
  struct Case {
    const char* command;
    json args;
    const char* text;
  };
  const Case cases[] = {
      {"session_get", json::object(),
       "invalid args `sessionId` for command `session_get`: command session_get missing required key sessionId"},
      {"session_start",
       {{"session", json::object({{"id", "a"}})}},
       "invalid args `session` for command `session_start`: missing field `simulator`"},
      {"session_start",
       {{"session", 5}},
       "invalid args `session` for command `session_start`: invalid type: integer `5`, expected struct DrivingSession"},
      {"driver_find_by_name",
       {{"name", "x"}, {"simulator", "iracing"}},
       "invalid args `simulator` for command `driver_find_by_name`: unknown variant `iracing`, expected one of "
       "`iRacing`, `leMansUltimate`, `acc`, `assettoCorsa`, `rFactor2`, `automobilista2`, `dirtRally2`, "
       "`raceRoom`, `beamNG`, `ets2`, `ats`, `unknown`"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.command, c.args), c.text) << c.command;
  EXPECT_FALSE(std::filesystem::exists(db_file()));
}

TEST_F(DatabaseTest, UnknownCommandIsNotHandled) {
  EXPECT_FALSE(call_command(*state_, "session_nope", json::object()).has_value());
  EXPECT_EQ(command_names().size(), 40u);
}

TEST_F(DatabaseTest, DbPathIsTheFileAndRecreatesItsFolder) {
  EXPECT_EQ(ok("session_get_db_path"), db_file().string());
  std::filesystem::remove_all(data_ / "Kormo");
  EXPECT_EQ(ok("session_get_db_path"), db_file().string());
  EXPECT_TRUE(std::filesystem::is_directory(data_ / "Kormo"));
}

// The database holds the user's driving history: its folder and its three files are the user's
// alone, whether the store makes them or finds them made by an older start, and whatever the
// umask (the data folder it makes when missing too).
TEST_F(DatabaseTest, TheFolderAndFilesAreTheUsersAlone) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    bool existing;
    mode_t umask;
  } cases[] = {
      {"made by the store", false, 022}, {"found open to others", true, 022}, {"made under umask 000", false, 0}};
  for (const auto& c : cases) {
    const auto old_mask = ::umask(c.umask);
    fs::remove_all(data_ / "Kormo");
    fs::remove_all(data_ / "missing");
    // With nothing made before it, the store makes its data folder too.
    const fs::path data = c.umask == 0 ? data_ / "missing/share" : data_;
    state_ =
        std::make_shared<SessionStoreState>("vantorel", [data] { return std::expected<fs::path, std::string>(data); });
    if (c.existing) {
      // The store's file, as an earlier start under a wider mode left it.
      SessionStoreState earlier("vantorel", [data] { return std::expected<fs::path, std::string>(data); });
      ASSERT_TRUE(call_command(earlier, "session_store_init", json::object())->has_value());
      fs::permissions(data_ / "Kormo", fs::perms(0755));
      fs::permissions(db_file(), fs::perms(0644));
    }
    ok("session_start", {{"session", session_json("s1")}});
    ::umask(old_mask);
    auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777u; };
    EXPECT_EQ(mode(data / "Kormo"), 0700u) << c.what;
    if (c.umask == 0) {
      for (const fs::path& made : {data, data.parent_path()}) EXPECT_EQ(mode(made), 0700u) << c.what << ": " << made;
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const fs::path file = (data / "Kormo/sessions.db").string() + suffix;
      ASSERT_TRUE(fs::exists(file)) << c.what << ": " << file;
      EXPECT_EQ(mode(file), 0600u) << c.what << ": " << file;
    }
  }
}

}  // namespace
}  // namespace session_store::testing
