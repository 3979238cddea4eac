// Archiving, deletion, clean-up and the export.
#include "history_fixture.hpp"
#include "store_fixture.hpp"

#include "store.hpp"

#include "shell/log.hpp"

#include <gmock/gmock.h>

namespace session_store::testing {
namespace {

using ::testing::StartsWith;
using namespace std::chrono;

// The first 19 characters end at the seconds, which cuts off the offset:
// "2024-05-01T10:00:00+00:00" becomes "2024-05-01T10:00:00.000Z".
std::string front_end_time(system_clock::duration ago) {
  return format_store_time(time_point_cast<seconds>(system_clock::now() - ago)).substr(0, 19) + ".000Z";
}

class CleanupTest : public StoreTest {
 protected:
  // The default condition "1" holds for each row. The count comes back as text, so tests compare
  // it with "0".
  std::string count(const std::string& table, const std::string& where = "1") {
    return scalar("SELECT count(*) FROM " + table + " WHERE " + where);
  }
  // A session with two laps, two drivers, an incident and a linked device session with analytics.
  void full_session(const std::string& s, const std::string& started = "2024-05-01T10:00:00.000Z") {
    // The session goes first, since later rows name it and foreign keys are enforced. Ids are
    // built from `s` ("s1-l1"), so several full sessions fit in one database. Call drivers()
    // before this: d1 and d2 are named below.
    ok("session_start", {{"session", session_json(s, {{"startedAt", started}})}});
    ok("session_add_lap", {{"lap", lap_json(s + "-l1", s, 1)}});
    ok("session_add_lap", {{"lap", lap_json(s + "-l2", s, 2)}});
    ok("session_add_drivers",
       {{"sessionDrivers", {session_driver_json(s + "-e1", s, "d1"), session_driver_json(s + "-e2", s, "d2")}}});
    ok("incident_add", {{"incident", incident_json(s + "-i", s, "d1")}});
    ok("device_session_start", {{"session",
                                 {{"id", s + "-dev"},
                                  {"deviceId", "x"},
                                  {"deviceName", "x"},
                                  {"vendorId", 1},
                                  {"productId", 1},
                                  {"drivingSessionId", s},
                                  {"startedAt", started},
                                  {"totalEvents", 0},
                                  {"peakRate", 0},
                                  {"source", "v"}}}});
    ok("input_analytics_save", {{"analytics",
                                 {{"id", s + "-a"},
                                  {"deviceSessionId", s + "-dev"},
                                  {"axisName", "x"},
                                  {"bucketCount", 1},
                                  {"histogram", {1}},
                                  {"sampleCount", 1},
                                  {"minValue", 0},
                                  {"maxValue", 0},
                                  {"avgValue", 0},
                                  {"smoothness", 0},
                                  {"peakFrequency", 0}}}});
  }
  void drivers() {
    for (const char* id : {"d1", "d2"}) ok("driver_upsert", {{"driver", driver_json(id, id)}});
  }
};

TEST_F(CleanupTest, ArchiveAndUnarchiveAreIdempotentAndReportUnknownIds) {
  ok("session_start", {{"session", session_json("s1")}});
  shell::log::Capture capture;
  ok("session_archive", {{"sessionId", "s1"}});
  const std::string first = ok("session_get", {{"sessionId", "s1"}})["archivedAt"];
  EXPECT_THAT(first, ::testing::EndsWith("+00:00"));
  // The repeat must keep the first archive time; a new stamp would show in the comparison through
  // its fraction digits.
  ok("session_archive", {{"sessionId", "s1"}});
  EXPECT_EQ(ok("session_get", {{"sessionId", "s1"}})["archivedAt"], first);
  ok("session_unarchive", {{"sessionId", "s1"}});
  ok("session_unarchive", {{"sessionId", "s1"}});
  EXPECT_EQ(ok("session_get", {{"sessionId", "s1"}})["archivedAt"], json(nullptr));
  for (const char* command : {"session_archive", "session_unarchive", "session_delete"})
    EXPECT_EQ(err(command, {{"sessionId", "nope"}}), "Session not found: nope") << command;
  EXPECT_TRUE(capture.contains("Archived session: s1"));
  EXPECT_TRUE(capture.contains("Unarchived session: s1"));
  EXPECT_FALSE(capture.contains("nope"));
}

// Two equal sessions are stored and one is deleted, so the counts show what went and what stayed:
// laps fall from 4 to 2, incidents from 2 to 1.
TEST_F(CleanupTest, DeletingASessionRemovesExactlyWhatBelongsToIt) {
  drivers();
  full_session("s1");
  full_session("s2");
  ok("session_delete", {{"sessionId", "s1"}});
  for (const char* table : {"laps", "session_drivers", "incidents"}) {
    EXPECT_EQ(count(table, "session_id = 's1'"), "0") << table;
    EXPECT_NE(count(table, "session_id = 's2'"), "0") << table;
  }
  EXPECT_EQ(count("laps"), "2");
  EXPECT_EQ(count("session_drivers"), "2");
  EXPECT_EQ(count("incidents"), "1");
  // Device sessions outlive the driving session: both remain, and the one of s1 only loses its
  // link. Their analytics remain with them.
  EXPECT_EQ(count("device_sessions"), "2");
  EXPECT_EQ(count("device_sessions", "driving_session_id IS NULL"), "1");
  EXPECT_EQ(count("input_analytics"), "2");
  // Links and incidents raised d1's counters once per session, to 2. Deleting s1 does not take its
  // share back, so the counters may exceed the stored rows.
  EXPECT_EQ(ok("driver_get", {{"driverId", "d1"}})["racesTogether"], 2);
  EXPECT_EQ(ok("driver_get", {{"driverId", "d1"}})["incidentCount"], 2);
}

TEST_F(CleanupTest, DeleteManyCountsSessionsDeleted) {
  for (const char* s : {"a", "b", "c"}) ok("session_start", {{"session", session_json(s)}});
  // Unknown ids are skipped rather than failing the call, so two of the three count.
  EXPECT_EQ(ok("session_delete_many", {{"sessionIds", {"a", "b", "zzz"}}}), 2);
  // The second "c" finds its session already gone and adds nothing.
  EXPECT_EQ(ok("session_delete_many", {{"sessionIds", {"c", "c"}}}), 1);
  EXPECT_EQ(ok("session_delete_many", {{"sessionIds", json::array()}}), 0);
  EXPECT_EQ(count("sessions"), "0");
}

TEST_F(CleanupTest, ClearAllEmptiesEveryTable) {
  EXPECT_EQ(ok("session_clear_all"), json(nullptr));
  drivers();
  full_session("s1");
  EXPECT_EQ(ok("session_clear_all"), json(nullptr));
  for (const char* table :
       {"sessions", "laps", "drivers", "session_drivers", "incidents", "device_sessions", "input_analytics"})
    EXPECT_EQ(count(table), "0") << table;
  ok("session_start", {{"session", session_json("after")}});  // the store goes on
}

TEST_F(CleanupTest, ClearOldKeepsTheCutoffsDateAndTheUsersDrivers) {
  drivers();
  full_session("old", front_end_time(hours(24 * 31)));
  // The cutoff's date at 00:00:00, before the cutoff's time: it stays.
  const auto now = system_clock::now();
  // front_end_time takes an age, so midnight is given as its distance from now. At 2024-06-15
  // 10:30 the cutoff is 2024-05-16 10:30, the age 30 days and 10.5 hours, the start
  // 2024-05-16T00:00:00.000Z.
  full_session("boundary", front_end_time(now - floor<days>(now - hours(24 * 30))));
  full_session("recent", front_end_time(hours(24 * 29)));
  const std::string long_ago = front_end_time(hours(24 * 60));
  // The form of SQLite's datetime(): a space for the T, with neither fraction nor offset. Such a
  // time has to count as old too.
  const std::string sqlite_form = "2020-01-01 00:00:00";
  // A driver goes when last seen before the cutoff, met at most twice, and without tag or notes.
  // Each kept case breaks one of these conditions; "rare" (2 races) and "regular" (3) fix the
  // limit from both sides.
  struct D {
    const char* id;
    json fields;
    bool kept;
  };
  const D cases[] = {
      {"rare", {{"racesTogether", 1}, {"lastSeen", long_ago}}, false},  // 2 once linked below
      {"rare-sqlite-form", {{"racesTogether", 0}, {"lastSeen", sqlite_form}}, false},
      {"regular", {{"racesTogether", 3}, {"lastSeen", long_ago}}, true},
      {"tagged", {{"tag", "dangerous"}, {"lastSeen", long_ago}}, true},
      {"annotated", {{"notes", "brakes late"}, {"lastSeen", long_ago}}, true},
      {"seen", {{"racesTogether", 0}, {"lastSeen", front_end_time(hours(24))}}, true},
  };
  for (const auto& d : cases) ok("driver_upsert", {{"driver", driver_json(d.id, d.id, d.fields)}});
  // Raises the driver's races from 1 to 2, still few enough to be deleted.
  ok("session_add_drivers", {{"sessionDrivers", {session_driver_json("rare-entry", "recent", "rare")}}});
  // Puts the last-seen time back to 60 days ago, so the driver counts as old whatever the link
  // wrote there.
  sql("UPDATE drivers SET last_seen = '" + long_ago + "' WHERE id = 'rare'");

  // -5 becomes the modifier "--5 days", which selects nothing. This runs while the old session is
  // still there, so 0 shows that it was spared.
  EXPECT_EQ(ok("session_clear_old", {{"keepDays", -5}}), 0);
  // Only sessions are counted: the two rare drivers go in the same call without adding to the
  // result.
  EXPECT_EQ(ok("session_clear_old", {{"keepDays", 30}}), 1);
  EXPECT_EQ(count("sessions"), "2");
  EXPECT_EQ(count("laps", "session_id = 'old'"), "0");
  for (const auto& d : cases) EXPECT_EQ(ok("driver_get", {{"driverId", d.id}}).is_null(), !d.kept) << d.id;
  // The deleted driver's entries went with it, in a session that stays.
  EXPECT_EQ(count("session_drivers", "driver_id = 'rare'"), "0");
}

TEST_F(CleanupTest, ExportHoldsEveryStoredFieldInSortedKeys) {
  EXPECT_THAT(ok("session_export").get<std::string>(), StartsWith("{\n  \"drivers\": [],\n  \"exported_at\": "));
  ok("session_store_init");
  HistoryShape shape;
  // With "full" and "dn" added below, the export has to hold 61 sessions and 21 drivers.
  shape.sessions = 60;
  shape.drivers = 20;
  write_history(db_file(), shape);
  // Fills the optional fields, so values and not just nulls are compared. The metadata is text
  // with quotes the export must escape.
  ok("session_start", {{"session", session_json("full", {{"trackConfig", "GP"},
                                                         {"trackLength", 5793.5},
                                                         {"carName", "BMW"},
                                                         {"carClass", "GT3"},
                                                         {"metadata", "{\"a\":1}"},
                                                         {"simulator", "ets2"}})}});
  ok("session_end", {{"sessionId", "full"}});
  ok("driver_upsert",
     {{"driver", driver_json("dn", "Nö \"quote\"",
                             {{"notes", "x"}, {"platformId", "p"}, {"metadata", "{}"}, {"tag", "friend"}})}});

  const std::string text = ok("session_export");
  // Inner braces are indented, so the first line break directly followed by a closing brace is the
  // end of the document; at size - 2 nothing comes after it.
  EXPECT_EQ(text.find("\n}"), text.size() - 2);  // no line break after the last brace
  json doc = json::parse(text);
  EXPECT_EQ(doc["version"], "1.0");
  EXPECT_THAT(doc["exported_at"].get<std::string>(), ::testing::EndsWith("+00:00"));
  std::vector<std::string> top;
  for (auto& [key, value] : doc.items()) top.push_back(key);
  EXPECT_EQ(top, (std::vector<std::string>{"drivers", "exported_at", "sessions", "version"}));

  // Every session (archived ones too) and every driver, each equal to what the lists give.
  json sessions = ok("session_list", {{"filter", {{"includeArchived", true}}}});
  ASSERT_EQ(doc["sessions"].size(), sessions.size());
  ASSERT_EQ(doc["sessions"].size(), 61u);
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    EXPECT_EQ(doc["sessions"][i].begin().key(), "archivedAt");
    for (auto& [key, value] : sessions[i].items()) EXPECT_EQ(doc["sessions"][i][key], value) << key;
    // The loop above looks up the list's keys alone; the count also catches a key that just the
    // export has.
    EXPECT_EQ(doc["sessions"][i].size(), 15u);
  }
  // Ascending, to match the order in which the export writes drivers: the loop pairs the two lists
  // by position.
  json drivers = ok("driver_list", {{"filter", {{"sortDesc", false}}}});
  ASSERT_EQ(doc["drivers"].size(), 21u);
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    for (auto& [key, value] : drivers[i].items()) EXPECT_EQ(doc["drivers"][i][key], value) << key;
    EXPECT_EQ(doc["drivers"][i].size(), 11u);
    EXPECT_EQ(doc["drivers"][i].begin().key(), "firstSeen");
  }
  // And what a list gives is what was stored.
  json full = ok("session_get", {{"sessionId", "full"}});
  for (const auto& s : doc["sessions"])
    if (s["id"] == "full") {
      for (auto& [key, value] : full.items()) EXPECT_EQ(s[key], value) << key;
    }
}

}  // namespace
}  // namespace session_store::testing
