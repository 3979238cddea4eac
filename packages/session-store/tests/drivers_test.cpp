// Drivers met, session drivers and incidents.
#include "store_fixture.hpp"

#include "store.hpp"

#include "shell/log.hpp"

#include <gmock/gmock.h>

#include <regex>

namespace session_store::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class DriversTest : public StoreTest {
 protected:
  // Returns the driver as the command gives it, which is json null for an unknown id and not an
  // error.
  json driver(const std::string& id) { return ok("driver_get", {{"driverId", id}}); }
};

// The first upsert creates the row and the second one sends a changed value for nearly every
// field, so each field shows whether it is replaced, kept or cleared.
TEST_F(DriversTest, UpsertInsertsThenUpdatesAllButSimulatorAndFirstSeen) {
  EXPECT_EQ(ok("driver_upsert",
               {{"driver", driver_json("d1", "Max", {{"notes", "fast"}, {"platformId", "42"}, {"metadata", "{}"}})}}),
            "d1");
  EXPECT_EQ(driver("d1"),
            json::parse(R"({"id":"d1","name":"Max","platformId":"42","simulator":"iRacing","tag":"unknown",
              "notes":"fast","racesTogether":0,"incidentCount":0,"firstSeen":"2024-05-01T10:00:00.000Z",
              "lastSeen":"2024-05-01T10:00:00.000Z","metadata":"{}"})"));
  // The creation time is filled in by the store and is not part of the record that `driver_get`
  // returns.
  EXPECT_FALSE(scalar("SELECT created_at FROM drivers").empty());

  // `simulator` and `firstSeen` are sent with new values that must have no effect. 2147483647 is
  // the highest signed 32-bit value and has to be stored unchanged. The three optional fields are
  // left out on purpose.
  ok("driver_upsert", {{"driver", driver_json("d1", "Maxi",
                                              {{"simulator", "rFactor2"},
                                               {"tag", "clean"},
                                               {"racesTogether", 2147483647},
                                               {"incidentCount", -1},
                                               {"firstSeen", "2030-01-01T00:00:00.000Z"},
                                               {"lastSeen", "2024-06-01T00:00:00.000Z"}})}});
  json d = driver("d1");
  EXPECT_EQ(d["name"], "Maxi");
  EXPECT_EQ(d["simulator"], "iRacing");
  EXPECT_EQ(d["firstSeen"], "2024-05-01T10:00:00.000Z");
  EXPECT_EQ(d["tag"], "clean");
  EXPECT_EQ(d["racesTogether"], 2147483647);
  EXPECT_EQ(d["incidentCount"], -1);
  EXPECT_EQ(d["lastSeen"], "2024-06-01T00:00:00.000Z");
  // An upsert writes the whole record: an optional field that is left out is cleared, not kept. A
  // caller that wants to keep the notes has to send them again or use the tag command.
  for (const char* cleared : {"notes", "platformId", "metadata"}) EXPECT_EQ(d[cleared], json(nullptr)) << cleared;
}

TEST_F(DriversTest, UpsertRefusesBadRecords) {
  json no_tag = driver_json("d1", "Max");
  no_tag.erase("tag");
  struct Case {
    json driver;
    const char* message;
  };
  // The tag must match in case, 2147483648 is one above the counter's range, and neither 3.0 nor
  // the text "3" is converted to an integer.
  const Case cases[] = {
      {no_tag, "missing field `tag`"},
      {driver_json("d1", "Max", {{"tag", "Clean"}}), "unknown variant `Clean`"},
      {driver_json("d1", "Max", {{"racesTogether", 2147483648LL}}), "invalid value"},
      {driver_json("d1", "Max", {{"racesTogether", 3.0}}), "invalid type: floating point"},
      {driver_json("d1", "Max", {{"racesTogether", "3"}}), "invalid type: string"},
      {driver_json("d1", "Max", {{"notes", 5}}), "invalid type: integer"},
  };
  for (const auto& c : cases) EXPECT_THAT(err("driver_upsert", {{"driver", c.driver}}), HasSubstr(c.message));
  // Arguments are read before the database is opened, so refused calls do not even create its
  // file. This check holds only as long as no successful command runs earlier in the test.
  EXPECT_FALSE(std::filesystem::exists(db_file()));
}

TEST_F(DriversTest, FindByNameComparesExactlyOnTheStoredSimulatorText) {
  ok("driver_upsert", {{"driver", driver_json("d1", "Max Power")}});
  // The same name under another simulator is another driver, so the look-up needs both values to
  // tell d1 from d2.
  ok("driver_upsert", {{"driver", driver_json("d2", "Max Power", {{"simulator", "assettoCorsa"}})}});
  EXPECT_EQ(ok("driver_find_by_name", {{"name", "Max Power"}, {"simulator", "iRacing"}})["id"], "d1");
  EXPECT_EQ(ok("driver_find_by_name", {{"name", "Max Power"}, {"simulator", "assettoCorsa"}})["id"], "d2");
  // Neither case nor a trailing space is evened out. A miss is answered with null, not with an
  // error.
  for (const char* other : {"max power", "Max Power "})
    EXPECT_EQ(ok("driver_find_by_name", {{"name", other}, {"simulator", "iRacing"}}), json(nullptr)) << other;
  EXPECT_EQ(driver("nope"), json(nullptr));
}

// The look-up runs for every driver of a new grid: it must seek on name and simulator together.
// Without statistics SQLite would otherwise take the simulator's index and read every driver of
// that simulator for each look-up.
TEST_F(DriversTest, FindByNameSeeksOnTheNameAndSimulatorIndex) {
  // Running a command first makes the tables and indexes exist before the plan is asked for.
  ok("driver_upsert", {{"driver", driver_json("d1", "Max Power")}});
  const auto plan = query_plan(kFindDriverByName);
  // Both terms have to appear inside the parentheses. A plan that listed just one of them would
  // seek on that column and then filter the remaining rows one by one.
  EXPECT_EQ(
      plan,
      (std::vector<std::string>{"SEARCH drivers USING INDEX idx_drivers_name_simulator (name=? AND simulator=?)"}));
}

TEST_F(DriversTest, UpdateTagKeepsOrReplacesNotesAndReportsUnknownIds) {
  ok("driver_upsert", {{"driver", driver_json("d1", "Max", {{"notes", "fast"}})}});
  // Made after the upsert and before the tag change, so that it holds the messages of the calls
  // under test.
  shell::log::Capture capture;
  // Notes that are left out stay as they were. Further down an empty text is sent, which counts as
  // a value and replaces them.
  ok("driver_update_tag", {{"driverId", "d1"}, {"tag", "dangerous"}});
  EXPECT_EQ(driver("d1")["notes"], "fast");
  EXPECT_EQ(driver("d1")["tag"], "dangerous");
  // The log writes the tag with a capital, while the record holds it in lower case.
  EXPECT_TRUE(capture.contains("Updated driver d1 tag to Dangerous"));
  ok("driver_update_tag", {{"driverId", "d1"}, {"tag", "friend"}, {"notes", ""}});
  EXPECT_EQ(driver("d1")["notes"], "");
  EXPECT_EQ(err("driver_update_tag", {{"driverId", "nope"}, {"tag", "clean"}}), "Driver not found: nope");
  // The success message must not be written when no row was changed.
  EXPECT_FALSE(capture.contains("Updated driver nope"));
}

TEST_F(DriversTest, OtherWritersTagAndSimulatorTextsReadAsUnknown) {
  // The direct insert needs the `drivers` table, and no other command has run yet in this test to
  // create it.
  ok("session_store_init");
  sql("INSERT INTO drivers (id, name, simulator, tag, first_seen, last_seen) VALUES ('x', 'X', 'gt7', 'nice', 'a', "
      "'b')");
  // Texts that the command would refuse as input are still readable when found in the table: both
  // fall back to `unknown`. The dates 'a' and 'b' do not stop the row from being read either.
  json d = driver("x");
  EXPECT_EQ(d["simulator"], "unknown");
  EXPECT_EQ(d["tag"], "unknown");
}

class LinkedDriversTest : public DriversTest {
 protected:
  // Entries and incidents refer to a session and a driver by foreign key, so both kinds of row
  // have to be there first. Each driver has its id as its name, which keeps it distinct from the
  // name in an entry, such as "Driver d1".
  void SetUp() override {
    ok("session_start", {{"session", session_json("s1")}});
    ok("session_start", {{"session", session_json("s2")}});
    for (const char* id : {"d1", "d2", "d3"}) ok("driver_upsert", {{"driver", driver_json(id, id)}});
  }
  // Gives the number as text, so it is compared with strings such as "1". The table name goes
  // straight into the SQL and has to be a fixed name from the test.
  std::string count(const std::string& table) { return scalar("SELECT count(*) FROM " + table); }
};

// The entry and the incident of d1 go with the driver. The entry of d2 in the same session has to
// remain, as do both sessions.
TEST_F(LinkedDriversTest, DeleteDriverTakesItsEntriesAndIncidents) {
  ok("session_add_drivers",
     {{"sessionDrivers", {session_driver_json("e1", "s1", "d1"), session_driver_json("e2", "s1", "d2")}}});
  ok("incident_add", {{"incident", incident_json("i1", "s1", "d1")}});
  EXPECT_EQ(ok("driver_delete", {{"driverId", "d1"}}), json(nullptr));
  EXPECT_EQ(count("session_drivers"), "1");
  EXPECT_EQ(count("incidents"), "0");
  EXPECT_EQ(count("sessions"), "2");
  EXPECT_EQ(err("driver_delete", {{"driverId", "d1"}}), "Driver not found: d1");
}

TEST_F(LinkedDriversTest, AddDriversStoresAndCountsEachEntry) {
  shell::log::Capture capture;
  // One call may hold entries of several sessions. d1 appears in s1 and in s2 and so gains two
  // races, while d2 gains one.
  ok("session_add_drivers",
     {{"sessionDrivers",
       {session_driver_json("e1", "s1", "d1", {{"finishPosition", 2}, {"rating", -1}, {"safetyRating", 3}}),
        session_driver_json("e2", "s1", "d2"), session_driver_json("e3", "s1", "d3", {{"finishPosition", 1}}),
        session_driver_json("e4", "s2", "d1")}}});
  EXPECT_TRUE(capture.contains("Added 4 drivers to session"));
  EXPECT_EQ(driver("d1")["racesTogether"], 2);
  EXPECT_EQ(driver("d2")["racesTogether"], 1);
  // Adding an entry also moves `lastSeen` to the store's own time, written with a space and no
  // zone, unlike the text the upsert stored. `firstSeen` keeps its value.
  const std::string seen = driver("d1")["lastSeen"];
  EXPECT_TRUE(std::regex_match(seen, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << seen;
  EXPECT_EQ(driver("d1")["firstSeen"], "2024-05-01T10:00:00.000Z");

  json list = ok("session_get_drivers", {{"sessionId", "s1"}});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "e2");  // no finishing position first
  EXPECT_EQ(list[1]["id"], "e3");
  // The rating is an integer and stays -1, while the safety rating is a floating point field, so
  // the 3 that was sent comes back as 3.0.
  EXPECT_EQ(list[2].dump(),
            R"({"id":"e1","sessionId":"s1","driverId":"d1","driverName":"Driver d1","startPosition":null,)"
            R"("finishPosition":2,"carName":null,"rating":-1,"safetyRating":3.0})");
  EXPECT_EQ(ok("session_get_drivers", {{"sessionId", "none"}}), json::array());
}

TEST_F(LinkedDriversTest, AFailingEntryLeavesNoneOfTheListStored) {
  // The unknown driver stands in the middle, so e1 has been handled by the time the failure
  // occurs. Its row and its addition to the race counter must both be undone.
  auto entries = json::array({session_driver_json("e1", "s1", "d1"), session_driver_json("e2", "s1", "ghost"),
                              session_driver_json("e3", "s1", "d3")});
  EXPECT_EQ(err("session_add_drivers", {{"sessionDrivers", entries}}), "Database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(count("session_drivers"), "0");
  EXPECT_EQ(driver("d1")["racesTogether"], 0);

  entries[1] = session_driver_json("e2", "s1", "d2");
  ok("session_add_drivers", {{"sessionDrivers", entries}});
  // Sending the stored list again fails on its first id. The counter has to stay at 1, which shows
  // that counting and storing succeed or fail together.
  EXPECT_THAT(err("session_add_drivers", {{"sessionDrivers", entries}}),
              StartsWith("Database error: UNIQUE constraint failed: session_drivers.id"));
  EXPECT_EQ(count("session_drivers"), "3");
  EXPECT_EQ(driver("d1")["racesTogether"], 1);
}

TEST_F(LinkedDriversTest, AnInvalidElementRejectsTheCallBeforeAnythingIsStored) {
  json no_name = session_driver_json("e2", "s1", "d2");
  no_name.erase("driverName");
  // One element lacks a required field and the other has a floating point rating where an integer
  // is needed. Each follows a valid element, which must not be stored either.
  for (const json& bad : {no_name, session_driver_json("e2", "s1", "d2", {{"rating", 1500.0}})}) {
    auto entries = json::array({session_driver_json("e1", "s1", "d1"), bad});
    EXPECT_THAT(err("session_add_drivers", {{"sessionDrivers", entries}}),
                StartsWith("invalid args `sessionDrivers` for command `session_add_drivers`"));
  }
  EXPECT_THAT(err("session_add_drivers", {{"sessionDrivers", json::object()}}), HasSubstr("expected a sequence"));
  EXPECT_EQ(count("session_drivers"), "0");
}

// The places are set as the drivers finish, after they were linked; the list comes back in the
// finishing order, the other entries and the counters untouched.
TEST_F(LinkedDriversTest, FinishingPlacesAreSetOnTheEntriesAlreadyStored) {
  ok("session_add_drivers", {{"sessionDrivers",
                              {session_driver_json("e1", "s1", "d1", {{"startPosition", 1}}),
                               session_driver_json("e2", "s1", "d2", {{"startPosition", 2}}),
                               session_driver_json("e3", "s1", "d3", {{"startPosition", 3}})}}});
  // The places are matched by entry id, so their order in the list does not matter, and e2 is left
  // out to show that its place stays empty.
  const json places = {{{"id", "e3"}, {"finishPosition", 1}}, {{"id", "e1"}, {"finishPosition", 2}}};
  EXPECT_EQ(ok("session_set_finish_positions", {{"finishes", places}}), json(nullptr));
  json list = ok("session_get_drivers", {{"sessionId", "s1"}});
  ASSERT_EQ(list.size(), 3u);
  std::vector<std::pair<std::string, json>> order;
  for (const auto& d : list) order.emplace_back(d["id"], d["finishPosition"]);
  // Entries without a place come first, then the places in rising order: e2 with null, e3 with 1,
  // e1 with 2.
  EXPECT_EQ(order, (std::vector<std::pair<std::string, json>>{{"e2", nullptr}, {"e3", 1}, {"e1", 2}}));
  EXPECT_EQ(list[2]["startPosition"], 1);
  // Setting a place is not another race: the counter stays at the 1 it got when the entry was
  // added.
  EXPECT_EQ(driver("d1")["racesTogether"], 1);

  // One unknown entry sets none of the list; a bad element is refused before anything is set.
  const json with_unknown = {{{"id", "e2"}, {"finishPosition", 3}}, {{"id", "gone"}, {"finishPosition", 4}}};
  // e2 is valid and comes before the unknown entry, so its place 3 would remain if the changes
  // were not undone together. The last check of the test finds it still null.
  EXPECT_EQ(err("session_set_finish_positions", {{"finishes", with_unknown}}), "Invalid data: no session driver gone");
  EXPECT_THAT(err("session_set_finish_positions", {{"finishes", {{{"id", "e2"}}}}}), HasSubstr("finishPosition"));
  EXPECT_EQ(scalar("SELECT finish_position IS NULL FROM session_drivers WHERE id = 'e2'"), "1");
}

// An empty list is a success, not an error, and is still logged with a count of 0.
TEST_F(LinkedDriversTest, EmptyListChangesNothing) {
  shell::log::Capture capture;
  EXPECT_EQ(ok("session_add_drivers", {{"sessionDrivers", json::array()}}), json(nullptr));
  EXPECT_TRUE(capture.contains("Added 0 drivers to session"));
}

TEST_F(LinkedDriversTest, CountersStopAtTheTopOfTheirRange) {
  // The drivers already exist from the set-up, so this upsert raises the counters of d1 to the top
  // of the signed 32-bit range.
  ok("driver_upsert",
     {{"driver", driver_json("d1", "d1", {{"racesTogether", 2147483647}, {"incidentCount", 2147483647}})}});
  // One more would give 2147483648, a value that the upsert refuses. Both counters stay at
  // 2147483647 instead, and the entry and the incident are still accepted.
  ok("session_add_drivers", {{"sessionDrivers", {session_driver_json("e1", "s1", "d1")}}});
  ok("incident_add", {{"incident", incident_json("i1", "s1", "d1")}});
  json d = driver("d1");  // still readable
  EXPECT_EQ(d["racesTogether"], 2147483647);
  EXPECT_EQ(d["incidentCount"], 2147483647);
}

// The name is stored in the entry itself and is not looked up from the driver, so a later rename
// does not alter past sessions.
TEST_F(LinkedDriversTest, EntryKeepsTheNameItWasMadeWith) {
  ok("session_add_drivers", {{"sessionDrivers", {session_driver_json("e1", "s1", "d1")}}});
  ok("driver_upsert", {{"driver", driver_json("d1", "Renamed")}});
  EXPECT_EQ(ok("session_get_drivers", {{"sessionId", "s1"}})[0]["driverName"], "Driver d1");
}

TEST_F(LinkedDriversTest, IncidentsCountOnTheDriverAndListInTheirOrders) {
  // The three incidents are added out of order so that the two lists differ: i3 on lap 3 at 10:05,
  // `in` without a lap at 10:09, and i1 on lap 1 at 10:01.
  ok("incident_add",
     {{"incident",
       incident_json("i3", "s1", "d1",
                     {{"lapNumber", 3}, {"location", "T1"}, {"severity", "major"}, {"description", "divebomb"}})}});
  ok("incident_add", {{"incident", incident_json("in", "s1", "d1", {{"recordedAt", "2024-05-01T10:09:00.000Z"}})}});
  ok("incident_add",
     {{"incident",
       incident_json("i1", "s1", "d1",
                     {{"lapNumber", 1}, {"theirFault", false}, {"recordedAt", "2024-05-01T10:01:00.000Z"}})}});
  EXPECT_EQ(driver("d1")["incidentCount"], 3);
  EXPECT_THAT(err("incident_add", {{"incident", incident_json("i1", "s1", "d1")}}),
              StartsWith("Database error: UNIQUE"));
  // The refused duplicate must not count: the driver's counter changes only together with a stored
  // incident.
  EXPECT_EQ(driver("d1")["incidentCount"], 3);

  json by_session = ok("incident_list_by_session", {{"sessionId", "s1"}});
  ASSERT_EQ(by_session.size(), 3u);
  // Within a session the order is by lap, with the incident that has no lap first: none, 1, 3.
  EXPECT_EQ(by_session[0]["id"], "in");
  EXPECT_EQ(by_session[1]["id"], "i1");
  EXPECT_EQ(by_session[2].dump(),
            R"({"id":"i3","sessionId":"s1","driverId":"d1","lapNumber":3,"location":"T1","severity":"major",)"
            R"("theirFault":true,"description":"divebomb","recordedAt":"2024-05-01T10:05:00.000Z"})");
  json by_driver = ok("incident_list_by_driver", {{"driverId", "d1"}});
  // For a driver the order is newest first by recorded time, whatever the lap: 10:09, 10:05,
  // 10:01.
  EXPECT_EQ(by_driver[0]["id"], "in");
  EXPECT_EQ(by_driver[1]["id"], "i3");
  EXPECT_EQ(by_driver[2]["id"], "i1");
  EXPECT_EQ(ok("incident_list_by_driver", {{"driverId", "none"}}), json::array());
}

TEST_F(LinkedDriversTest, IncidentErrorsStoreNothing) {
  EXPECT_EQ(err("incident_add", {{"incident", incident_json("i1", "s1", "ghost")}}),
            "Database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(err("incident_add", {{"incident", incident_json("i1", "ghost", "d1")}}),
            "Database error: FOREIGN KEY constraint failed");
  // The second failure names an existing driver and an unknown session, so d1 would show a count
  // of 1 if the counter were raised without the row being stored.
  EXPECT_EQ(count("incidents"), "0");
  EXPECT_EQ(driver("d1")["incidentCount"], 0);
  struct Case {
    json incident;
    const char* message;
  };
  // Input is taken literally: a whole number written as 3.0 is no integer, the severity must match
  // in case, and 1 does not stand for true.
  const Case refused[] = {
      {incident_json("i1", "s1", "d1", {{"lapNumber", 3.0}}), "invalid type: floating point"},
      {incident_json("i1", "s1", "d1", {{"severity", "Major"}}), "unknown variant `Major`"},
      {incident_json("i1", "s1", "d1", {{"theirFault", 1}}), "expected a boolean"},
  };
  for (const auto& c : refused) EXPECT_THAT(err("incident_add", {{"incident", c.incident}}), HasSubstr(c.message));
}

TEST_F(LinkedDriversTest, StoredSeverityAndFaultTextsReadForgivingly) {
  // The same kinds of value are read more loosely when they come from the table. 'CRITICAL' is
  // matched without regard to case, the unknown 'fatal' becomes `minor`, and a fault value other
  // than 0, here 2, reads as true.
  sql("INSERT INTO incidents (id, session_id, driver_id, severity, their_fault, recorded_at) VALUES "
      "('a', 's1', 'd1', 'CRITICAL', 2, 'x'), ('b', 's1', 'd1', 'fatal', 0, 'y')");
  json list = ok("incident_list_by_session", {{"sessionId", "s1"}});
  ASSERT_EQ(list.size(), 2u);
  // Neither incident has a lap, so the test looks them up by id and does not rely on their order
  // in the list.
  std::map<std::string, json> by_id{{list[0]["id"], list[0]}, {list[1]["id"], list[1]}};
  EXPECT_EQ(by_id["a"]["severity"], "critical");
  EXPECT_EQ(by_id["a"]["theirFault"], true);
  EXPECT_EQ(by_id["b"]["severity"], "minor");
}

}  // namespace
}  // namespace session_store::testing
