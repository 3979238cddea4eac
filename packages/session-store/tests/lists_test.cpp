// The session list and the driver list: filters, orders and paging.
#include "history_fixture.hpp"
#include "store_fixture.hpp"

#include "store.hpp"

#include <gmock/gmock.h>

#include <set>

namespace session_store::testing {
namespace {

using ::testing::HasSubstr;

// Keeps the order of the rows, so comparing its result checks the sorting as well as the
// selection.
std::vector<std::string> ids(const json& list) {
  std::vector<std::string> out;
  for (const auto& row : list) out.push_back(row["id"]);
  return out;
}

class SessionListTest : public StoreTest {};

// Reads each filter's list once whole and once in pages of seven, and expects the same ids in the
// same order. That holds only if the order is total: rows with equal start instants need a further
// key, or two queries may place them differently.
TEST_F(SessionListTest, PagesOfEveryFilterReturnEachRowExactlyOnce) {
  // Has to come before `write_history`, which inserts into existing tables over a connection of
  // its own.
  ok("session_store_init");
  HistoryShape shape;
  shape.sessions = 400;
  shape.drivers = 50;
  write_history(db_file(), shape);
  // Sessions that tie on their start instant, written in different forms.
  for (int i = 0; i < 12; ++i)
    ok("session_start",
       {{"session", session_json("tie" + std::to_string(i),
                                 {{"startedAt", i % 2 ? "2024-05-01T10:00:00.000Z" : "2024-05-01T10:00:00+00:00"}})}});

  // The track text is a substring search: "on" finds both Monza and Silverstone in the generated
  // history. The simulator goes by its JSON name here, while the history stores it as "ac".
  const json filters[] = {
      json::object(),
      {{"includeArchived", true}},
      {{"archivedOnly", true}},
      {{"simulator", "assettoCorsa"}},
      {{"trackName", "on"}, {"includeArchived", true}},
      {{"sessionType", "race"}, {"source", "vantorel"}},
      {{"after", "2024-01-01T00:00:00.000Z"}, {"carName", "Porsche"}},
  };
  for (const json& filter : filters) {
    const json all = ok("session_list", {{"filter", filter}});
    ASSERT_FALSE(all.empty()) << filter.dump();
    std::vector<std::string> paged;
    // A page with fewer than seven rows ends the loop. The 40 archived sessions stop at offset 35
    // with five rows; a count divisible by seven takes one more, empty page. The twelve tied
    // sessions cannot fit in one page, so a page border falls among them wherever they are listed.
    for (int offset = 0;; offset += 7) {
      json f = filter;
      f["limit"] = 7;
      f["offset"] = offset;
      json page = ok("session_list", {{"filter", f}});
      for (auto& id : ids(page)) paged.push_back(id);
      if (page.size() < 7) break;
    }
    EXPECT_EQ(paged, ids(all)) << filter.dump();
    // The comparison above would also pass if the whole list repeated a row in the same way, so
    // repeats are ruled out separately.
    EXPECT_EQ(std::set<std::string>(paged.begin(), paged.end()).size(), paged.size()) << filter.dump();
  }
  // The filters select what their conditions say.
  EXPECT_EQ(ok("session_list", {{"filter", {{"includeArchived", true}}}}).size(), 412u);
  // 400 generated sessions plus 12 tied ones make 412; every tenth generated one is archived,
  // which makes 40. An empty filter leaves those out.
  EXPECT_EQ(ok("session_list", {{"filter", json::object()}}).size(), 412u - 40u);
  // `archivedOnly` wins over an `includeArchived` of false, which would otherwise leave nothing to
  // list.
  EXPECT_EQ(ok("session_list", {{"filter", {{"archivedOnly", true}, {"includeArchived", false}}}}).size(), 40u);
  for (const auto& row : ok("session_list", {{"filter", {{"simulator", "assettoCorsa"}, {"includeArchived", true}}}}))
    EXPECT_EQ(row["simulator"], "assettoCorsa");
}

// Tracking looks for the sessions an earlier run left open at every start of the page: it asks
// for those only, and the query reads them alone, however long the history is.
TEST_F(SessionListTest, OpenOnlyListsTheSessionsWithoutAnEndFromTheirOwnIndex) {
  ok("session_store_init");
  HistoryShape shape;
  shape.sessions = 300;
  write_history(db_file(), shape);  // every one of them ended
  ok("session_start", {{"session", session_json("open-old", {{"startedAt", "2024-05-01T10:00:00.000Z"}})}});
  ok("session_start", {{"session", session_json("open-new", {{"startedAt", "2024-05-02 09:00:00"}})}});
  ok("session_start", {{"session", session_json("open-archived", {{"startedAt", "2024-05-01T11:00:00.000Z"},
                                                                  {"archivedAt", "2024-05-03T00:00:00.000Z"}})}});
  // Started and then ended, so it differs from the three above by its end alone and must be
  // missing from the open lists.
  ok("session_start", {{"session", session_json("closed", {{"startedAt", "2024-05-02T10:00:00.000Z"}})}});
  ok("session_end", {{"sessionId", "closed"}});

  // Newest first by instant: 2 May 09:00, 1 May 11:00, 1 May 10:00, although the newest is written
  // in the space form.
  EXPECT_EQ(ids(ok("session_list", {{"filter", {{"openOnly", true}, {"includeArchived", true}}}})),
            (std::vector<std::string>{"open-new", "open-archived", "open-old"}));
  // "open-archived" also starts before the bound, but without `includeArchived` it drops out.
  EXPECT_EQ(ids(ok("session_list", {{"filter", {{"openOnly", true}, {"before", "2024-05-01T12:00:00.000Z"}}}})),
            std::vector<std::string>{"open-old"});
  // False sets no condition rather than asking for ended sessions: the 300 generated ones come
  // back along with all four started here.
  EXPECT_EQ(ok("session_list", {{"filter", {{"openOnly", false}, {"includeArchived", true}}}}).size(), 300u + 4u);

  // Builds the same filter as a struct to look at the SQL itself. The expected line is SQLite's
  // query plan text, so renaming the index or the alias `s` breaks the match. SCAN means the index
  // is read from end to end, which stays short because it holds the open sessions alone.
  SessionFilter open;
  open.open_only = true;
  open.include_archived = true;
  const auto plan = query_plan(session_list_sql(open));
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(plan[0], "SCAN s USING INDEX idx_sessions_open") << ::testing::PrintToString(plan);
}

TEST_F(SessionListTest, NewestFirstByInstantWhateverTheTimeForm) {
  // As texts these would sort 'b' (space form), then 'c', then 'a'.
  ok("session_start", {{"session", session_json("a", {{"startedAt", "2024-05-01T12:00:00.000Z"}})}});
  ok("session_start", {{"session", session_json("b", {{"startedAt", "2024-05-01 13:00:00"}})}});
  // The offset puts this at 11:30 UTC, before 'a' at 12:00, although its clock reads later.
  ok("session_start", {{"session", session_json("c", {{"startedAt", "2024-05-01T13:30:00+02:00"}})}});
  EXPECT_EQ(ids(ok("session_list", {{"filter", json::object()}})), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(ids(ok("session_list", {{"filter", {{"after", "2024-05-01 12:30:00"}}}})), (std::vector<std::string>{"b"}));
  // A date alone bounds at its midnight: a session later that day is not "before" it.
  EXPECT_EQ(ok("session_list", {{"filter", {{"before", "2024-05-01"}}}}), json::array());

  // A start or a bound that is no time compares as a text; such a start lists last.
  ok("session_start", {{"session", session_json("g", {{"startedAt", "yesterday"}})}});
  EXPECT_EQ(ids(ok("session_list", {{"filter", json::object()}})), (std::vector<std::string>{"b", "a", "c", "g"}));
  // 'g' passes because "yesterday" is compared with the bound as text, and "y" sorts after "2".
  EXPECT_EQ(ids(ok("session_list", {{"filter", {{"after", "2024-05-01 12:30:00"}}}})),
            (std::vector<std::string>{"b", "g"}));
  EXPECT_EQ(ids(ok("session_list", {{"filter", {{"after", "2024-05-01 12:30:00"}, {"simulator", "iRacing"}}}})),
            (std::vector<std::string>{"b", "g"}));
  // The same text comparison now shuts 'g' out, since "yesterday" is not below a bound that begins
  // with "2".
  EXPECT_EQ(ids(ok("session_list", {{"filter", {{"before", "2024-05-01T12:30:00Z"}}}})),
            (std::vector<std::string>{"a", "c"}));
  // This bound is no time, so every start is compared with it as text: those beginning with "2024"
  // sort below "x", and only "yesterday" sorts above it.
  EXPECT_EQ(ids(ok("session_list", {{"filter", {{"after", "x"}}}})), std::vector<std::string>{"g"});
  // `after` includes its own instant, so 'a' at exactly 12:00 stays while 'c' at 11:30 goes. "x"
  // as an upper bound lets the dated starts through and stops "yesterday".
  EXPECT_EQ(ids(ok("session_list", {{"filter", {{"after", "2024-05-01T12:00:00.000Z"}, {"before", "x"}}}})),
            (std::vector<std::string>{"b", "a"}));
  // All four sessions pass the bound; the offset skips 'b', and the limit ends the page before
  // 'g'.
  EXPECT_EQ(ids(ok("session_list", {{"filter", {{"after", "2024"}, {"limit", 2}, {"offset", 1}}}})),
            (std::vector<std::string>{"a", "c"}));
}

// Session History's choices (simulator, period, active or archived) and the performance page's
// newest five: each is read from an index that serves both its conditions and its order, so a
// filter that matches few sessions never walks the history. Only the sessions whose start text is
// no time (none, as the page writes them) are sorted, and only those that match.
TEST_F(SessionListTest, ThePagesFiltersAreServedByAnIndex) {
  // No rows are written, since the checks concern how SQLite plans each query and not what it
  // returns.
  ok("session_store_init");
  // An empty text stands for a condition left out, so the loops cover all eight combinations of
  // simulator, period and archive state.
  for (const char* simulator : {"", "assettoCorsa"})
    for (const char* after : {"", "2024-05-01T00:00:00.000Z"})
      for (bool archived : {false, true}) {
        SessionFilter f;
        if (*simulator) f.simulator = Simulator::ac;
        if (*after) f.after = after;
        f.archived_only = archived;
        f.limit = 20;
        f.offset = 0;
        const auto plan = query_plan(session_list_sql(f));
        const std::string shown = ::testing::PrintToString(plan);
        int reads = 0, sorts = 0, unreadable_seeks = 0;
        for (const auto& line : plan) {
          // In a query plan SCAN walks a whole index or table, while SEARCH seeks to a part of it.
          // Each such line is one read of the sessions.
          if (line.starts_with("SCAN s") || line.starts_with("SEARCH s")) {
            ++reads;
            EXPECT_THAT(line, HasSubstr(archived ? "_archived_key" : "_active_key")) << shown;
            // The plan lists the columns it seeks by in index order, so the opening bracket shows
            // that the simulator leads the index.
            if (*simulator) {
              EXPECT_THAT(line, HasSubstr("(simulator=?")) << shown;
            }
            if (*after) {
              EXPECT_TRUE(line.starts_with("SEARCH s")) << shown;
            }
            // An equality on an indexed expression marks the read that picks out the starts that
            // are no time.
            if (line.find("<expr>=?") != std::string::npos) ++unreadable_seeks;
          }
          // Compares the whole line, so only a complete sort is counted; SQLite words a sort of
          // just the last terms differently.
          if (line == "USE TEMP B-TREE FOR ORDER BY") ++sorts;
        }
        // A lower bound splits the query in two: starts that are times are compared by instant,
        // the others as text. Without a bound, one ordered walk is enough.
        EXPECT_EQ(reads, *after ? 2 : 1) << shown;
        // A sort is accepted only against a seek for unreadable starts, so sorting the ordinary
        // sessions fails the test.
        EXPECT_LE(sorts, unreadable_seeks) << shown;
      }
}

// Sessions another program wrote carry its name as their source: the filter keeps the ones asked for.
TEST_F(SessionListTest, TheSourceFilterKeepsOnlyThatSource) {
  // Names no source here, yet the last check finds it under the default one.
  ok("session_start", {{"session", session_json("ours")}});
  ok("session_start", {{"session", session_json("imported", {{"source", "importer"}})}});
  EXPECT_EQ(ids(ok("session_list", {{"filter", {{"source", "importer"}}}})), std::vector<std::string>{"imported"});
  EXPECT_EQ(ids(ok("session_list", {{"filter", {{"source", "vantorel"}}}})), std::vector<std::string>{"ours"});
}

TEST_F(SessionListTest, SummaryRowCarriesLapCountAndBestValidLap) {
  ok("session_start", {{"session", session_json("s1", {{"carName", "BMW M4"}})}});
  ok("session_start", {{"session", session_json("s2", {{"startedAt", "2024-04-01T10:00:00.000Z"}})}});
  // The fastest lap, but invalid: it counts towards `lapCount` and must not become `bestLap`. The
  // third lap has no time and is likewise only counted, which leaves 92.0 as the best of three.
  ok("session_add_lap", {{"lap", lap_json("l1", "s1", 1, {{"lapTime", 80.0}, {"isValid", false}})}});
  ok("session_add_lap", {{"lap", lap_json("l2", "s1", 2, {{"lapTime", 92.0}})}});
  ok("session_add_lap", {{"lap", lap_json("l3", "s1", 3, {{"lapTime", nullptr}})}});
  json list = ok("session_list", {{"filter", json::object()}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["lapCount"], 3);
  EXPECT_EQ(list[0]["bestLap"], 92.0);
  EXPECT_EQ(list[1]["lapCount"], 0);
  EXPECT_EQ(list[1]["bestLap"], json(nullptr));
  // Fixes the number of fields in a summary row, so adding or removing one means changing this
  // count too.
  EXPECT_EQ(list[0].size(), 15u);
  // An empty car text matches only sessions that have a car.
  EXPECT_EQ(ids(ok("session_list", {{"filter", {{"carName", ""}}}})), (std::vector<std::string>{"s1"}));
  EXPECT_EQ(ok("session_list", {{"filter", {{"trackName", "MON"}}}}).size(), 2u);
}

// A search text matches itself: "_", "%" and the escape character are letters like any other
// (a track "a_b" is not found by "axb", nor every driver by "%"); ASCII letters still match
// whatever their case.
TEST_F(SessionListTest, SearchTextsMatchThemselvesNotAsWildcards) {
  const struct {
    const char* id;
    const char* track;
    const char* car;
  } sessions[] = {{"underscore", "a_b", "Car_1"},
                  {"x", "axb", "Carx1"},
                  {"percent", "100% Ring", "GT3"},
                  {"backslash", "Back\\slash", "GT4"}};
  for (const auto& row : sessions)
    ok("session_start", {{"session", session_json(row.id, {{"trackName", row.track}, {"carName", row.car}})}});
  // The expected ids are sets, because only the selection matters here and not the order. In these
  // literals "\\" is a single backslash.
  const struct {
    const char* key;
    const char* text;
    std::set<std::string> found;
  } cases[] = {
      {"trackName", "a_b", {"underscore"}},
      {"trackName", "A_B", {"underscore"}},
      {"trackName", "_", {"underscore"}},
      {"trackName", "%", {"percent"}},
      {"trackName", "\\", {"backslash"}},
      {"trackName", "\\s", {"backslash"}},
      {"carName", "r_1", {"underscore"}},
      {"carName", "%", {}},
      {"trackName", "", {"underscore", "x", "percent", "backslash"}},
  };
  for (const auto& c : cases) {
    const auto listed = ids(ok("session_list", {{"filter", {{c.key, c.text}}}}));
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), c.found) << c.key << " " << c.text;
  }
}

TEST_F(SessionListTest, LimitAndOffsetFollowSqlite) {
  // Starts run from 1 May for s0 to 5 May for s4, so the full list reads s4, s3, s2, s1, s0.
  for (int i = 0; i < 5; ++i)
    ok("session_start",
       {{"session",
         session_json("s" + std::to_string(i), {{"startedAt", "2024-05-0" + std::to_string(i + 1) + "T10:00:00Z"}})}});
  auto page = [&](json f) { return ids(ok("session_list", {{"filter", f}})); };
  // Zero is a real limit and returns nothing, while a negative limit means no limit and a negative
  // offset counts as zero, as in SQLite's own LIMIT and OFFSET.
  EXPECT_EQ(page({{"limit", 0}}), std::vector<std::string>{});
  EXPECT_EQ(page({{"limit", -1}}).size(), 5u);
  EXPECT_EQ(page({{"limit", 2}, {"offset", 1}}), (std::vector<std::string>{"s3", "s2"}));
  EXPECT_EQ(page({{"limit", 2}, {"offset", -3}}), (std::vector<std::string>{"s4", "s3"}));
  EXPECT_EQ(page({{"offset", 3}}), (std::vector<std::string>{"s1", "s0"}));  // offset alone: no upper bound
}

TEST_F(SessionListTest, BadFiltersAreRefused) {
  // One wrong type or spelling each: 1.0 is refused because it is a floating-point number, though
  // its value is whole, and "iracing" because names are case-sensitive ("iRacing" is accepted).
  for (const json& bad : {json(nullptr), json("x"), json{{"limit", 1.0}}, json{{"simulator", "iracing"}},
                          json{{"includeArchived", "yes"}}})
    EXPECT_THAT(err("session_list", {{"filter", bad}}), HasSubstr("invalid args `filter`")) << bad.dump();
}

// Starts each test with the same four drivers, whose last-seen order from oldest to newest is axb,
// adam, max, zed. The expected lists and counts below depend on these values, so a changed or
// added driver affects several tests.
class DriverListTest : public StoreTest {
 protected:
  void SetUp() override {
    ok("driver_upsert", {{"driver", driver_json("zed", "Zed",
                                                {{"tag", "dangerous"},
                                                 {"racesTogether", 5},
                                                 {"incidentCount", 2},
                                                 {"lastSeen", "2024-05-03T08:00:00.000Z"}})}});
    ok("driver_upsert", {{"driver", driver_json("adam", "adam",
                                                {{"tag", "clean"},
                                                 {"racesTogether", 1},
                                                 {"simulator", "rFactor2"},
                                                 {"lastSeen", "2024-05-02T09:00:00.000Z"}})}});
    ok("driver_upsert", {{"driver", driver_json("max", "Max Power",
                                                {{"tag", "dangerous"},
                                                 {"racesTogether", 3},
                                                 {"incidentCount", 1},
                                                 {"lastSeen", "2024-05-02 10:00:00"}})}});
    ok("driver_upsert", {{"driver", driver_json("axb", "axb", {{"lastSeen", "2024-05-01T00:00:00.000Z"}})}});
  }
  std::vector<std::string> list(json filter) { return ids(ok("driver_list", {{"filter", filter}})); }
};

TEST_F(DriverListTest, ConditionsAndOrders) {
  // last_seen by instant: 'max' (space form, 10:00) after 'adam' (T form, 09:00) on the same day.
  EXPECT_EQ(list({{"sortDesc", false}}), (std::vector<std::string>{"axb", "adam", "max", "zed"}));
  EXPECT_EQ(list({{"sortDesc", true}}), (std::vector<std::string>{"zed", "max", "adam", "axb"}));
  EXPECT_EQ(list({{"tag", "dangerous"}, {"sortDesc", true}}), (std::vector<std::string>{"zed", "max"}));
  EXPECT_EQ(list({{"simulator", "rFactor2"}, {"sortDesc", true}}), std::vector<std::string>{"adam"});
  EXPECT_EQ(list({{"nameSearch", "MAX"}, {"sortDesc", true}}), std::vector<std::string>{"max"});
  EXPECT_EQ(list({{"hasIncidents", true}, {"sortDesc", true}}), (std::vector<std::string>{"zed", "max"}));
  // False sets no condition, so the two drivers with incidents are still listed.
  EXPECT_EQ(list({{"hasIncidents", false}, {"sortDesc", true}}).size(), 4u);
  // The minimum is inclusive: max has exactly 3 races and stays.
  EXPECT_EQ(list({{"minRaces", 3}, {"sortBy", "races_together"}, {"sortDesc", true}}),
            (std::vector<std::string>{"zed", "max"}));
  // Names sort by character code, so the capitals in "Max Power" and "Zed" come before "adam" and
  // "axb".
  EXPECT_EQ(list({{"sortBy", "name"}, {"sortDesc", false}}), (std::vector<std::string>{"max", "zed", "adam", "axb"}));
  // A sort text that is not a known column gives the default last-seen order, and the DESC inside
  // it has no effect on the direction.
  EXPECT_EQ(list({{"sortBy", "last_seen DESC"}, {"sortDesc", false}}), list({{"sortDesc", false}}));
  EXPECT_EQ(list({{"limit", 2}, {"offset", 1}, {"sortDesc", false}}), (std::vector<std::string>{"adam", "max"}));
  EXPECT_EQ(list({{"limit", 0}, {"sortDesc", false}}), std::vector<std::string>{});
}

TEST_F(DriverListTest, ANameSearchMatchesItselfNotAsWildcards) {
  // Each name doubles as the id, so the expected sets can be written as names. The "axb" from
  // `SetUp` is the decoy that "a_b" would find if "_" were a wildcard.
  for (const char* name : {"a_b", "50%", "per\\cent"}) ok("driver_upsert", {{"driver", driver_json(name, name)}});
  const struct {
    const char* text;
    std::set<std::string> found;
  } cases[] = {
      {"a_b", {"a_b"}}, {"A_B", {"a_b"}},      {"_", {"a_b"}},
      {"%", {"50%"}},   {"\\", {"per\\cent"}}, {"", {"zed", "adam", "max", "axb", "a_b", "50%", "per\\cent"}},
  };
  for (const auto& c : cases) {
    const auto listed = list({{"nameSearch", c.text}, {"sortDesc", false}});
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), c.found) << c.text;
  }
}

// The 23 added drivers tie on 7 races, more than any driver from `SetUp` has, so the first four
// pages of five lie wholly within the tie. Only a unique last sort key keeps their order the same
// from one query to the next.
TEST_F(DriverListTest, PagingWithTiedKeysNeitherSkipsNorRepeats) {
  for (int i = 0; i < 23; ++i)
    ok("driver_upsert", {{"driver", driver_json("t" + std::to_string(i), "T", {{"racesTogether", 7}})}});
  std::vector<std::string> paged;
  // 27 rows end within the page at offset 25; the pages at 30 and 35 are empty and show that
  // nothing follows.
  for (int offset = 0; offset < 40; offset += 5) {
    auto page = list({{"sortBy", "races_together"}, {"sortDesc", true}, {"limit", 5}, {"offset", offset}});
    paged.insert(paged.end(), page.begin(), page.end());
  }
  EXPECT_EQ(paged, list({{"sortBy", "races_together"}, {"sortDesc", true}}));
  EXPECT_EQ(std::set<std::string>(paged.begin(), paged.end()).size(), 27u);
}

// The drivers page opens on its default order, last seen, a page of 20 at a time: the rows come
// in the order of an index, never from sorting every driver.
TEST_F(DriverListTest, TheDefaultOrderWalksAnIndex) {
  // Both directions are checked, since SQLite can walk an index forwards or backwards.
  for (bool desc : {true, false}) {
    DriverFilter filter;
    filter.sort_desc = desc;
    filter.limit = 20;
    filter.offset = 0;
    const auto plan = query_plan(driver_list_sql(filter));
    // A sort would add a plan line of its own, so a single line is what proves there is none.
    ASSERT_EQ(plan.size(), 1u) << ::testing::PrintToString(plan);
    EXPECT_THAT(plan[0], ::testing::StartsWith("SCAN drivers USING INDEX ")) << desc;
  }
}

TEST_F(DriverListTest, SortDescIsRequired) {
  // Missing, null and misspelled values each have their own message. The last case gives
  // `sortDesc`, so that the error comes from the tag, whose accepted form is "clean".
  EXPECT_THAT(err("driver_list", {{"filter", json::object()}}), HasSubstr("missing field `sortDesc`"));
  EXPECT_THAT(err("driver_list", {{"filter", {{"sortDesc", nullptr}}}}), HasSubstr("expected a boolean"));
  EXPECT_THAT(err("driver_list", {{"filter", {{"sortDesc", true}, {"tag", "Clean"}}}}), HasSubstr("unknown variant"));
}

}  // namespace
}  // namespace session_store::testing
