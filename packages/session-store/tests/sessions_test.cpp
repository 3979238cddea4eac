// Driving sessions, laps, the enums' texts and the store's time texts.
#include "store_fixture.hpp"

#include "enums.hpp"
#include "store.hpp"

#include <gmock/gmock.h>

#include <regex>

namespace session_store::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The fraction is written in the fewest groups of three digits that lose nothing: 250ms needs one
// group (.250), 7us needs two (.000007), and 123456700ns needs three (.123456700). With no
// fraction the point is left out as well.
TEST(StoreTimeText, FractionHasZeroThreeSixOrNineDigitsAndEndsInUtcOffset) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{2024y / 5 / 1} + 10h;
  struct Case {
    // Nanoseconds are the finest unit used in the table, so the cases in ms and us convert to it
    // without loss.
    nanoseconds fraction;
    const char* text;
  };
  const Case cases[] = {
      {0ns, "2024-05-01T10:00:00+00:00"},
      {250ms, "2024-05-01T10:00:00.250+00:00"},
      {5ms, "2024-05-01T10:00:00.005+00:00"},
      {7us, "2024-05-01T10:00:00.000007+00:00"},
      {123456us, "2024-05-01T10:00:00.123456+00:00"},
      {123456700ns, "2024-05-01T10:00:00.123456700+00:00"},
  };
  // The cast cuts the time to the system clock's own tick. The 123456700ns case therefore needs a
  // clock that ticks every 100ns or finer; a clock of whole microseconds would lose the last 700ns
  // and print six digits.
  for (const auto& c : cases)
    EXPECT_EQ(format_store_time(time_point_cast<system_clock::duration>(base + c.fraction)), c.text);
  // The current time cannot be predicted, so only the shape of the text is checked: no fraction,
  // or one of three, six or nine digits, then the fixed offset.
  EXPECT_TRUE(
      std::regex_match(store_now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
}

// Before 1970 the time since the epoch is negative: its fraction counts back from the next
// second, so the whole seconds are taken one lower and the fraction forward from them.
TEST(StoreTimeText, TimesBefore1970) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point at;
    const char* text;
  };
  // The first case is -250ms since the epoch. Cutting towards zero would give second 0 with a
  // fraction of -250ms; rounding down gives second -1, which is 23:59:59, plus 750ms. The last two
  // cases have no fraction, so their seconds must not be lowered.
  const Case cases[] = {
      {sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 750ms, "1969-12-31T23:59:59.750+00:00"},
      {sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 1us, "1969-12-31T23:59:59.000001+00:00"},
      {sys_days{1969y / 7 / 20} + 20h + 17min, "1969-07-20T20:17:00+00:00"},
      {sys_days{1900y / 1 / 1}, "1900-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_store_time(c.at), c.text);
}

// The text is a modifier for SQLite's date functions, with the minus sign put in front of the
// number whatever its own sign is.
TEST(StoreTimeText, PeriodModifier) {
  EXPECT_EQ(period_modifier(30), "-30 days");
  EXPECT_EQ(period_modifier(0), "-0 days");
  // SQLite cannot read "--5 days" as a modifier, so datetime() yields NULL, and a comparison with
  // NULL holds for no row. A negative period thus selects nothing instead of reaching into the
  // future.
  EXPECT_EQ(period_modifier(-5), "--5 days");
}

TEST(StoreEnums, StoredTextsParseForgivinglyAndFallBack) {
  struct Case {
    const char* stored;
    Simulator simulator;
  };
  // Case is ignored and several short forms lead to one value, but the text is not trimmed: "
  // iracing" with its leading space falls back to unknown, just as the unlisted "gt7" does.
  for (const Case& c : std::initializer_list<Case>{{"ir", Simulator::iracing},
                                                   {"IRACING", Simulator::iracing},
                                                   {"iRacing", Simulator::iracing},
                                                   {"ac", Simulator::ac},
                                                   {"acc", Simulator::acc},
                                                   {"LeMansUltimate", Simulator::lmu},
                                                   {"ets2", Simulator::ets2},
                                                   {" iracing", Simulator::unknown},
                                                   {"gt7", Simulator::unknown}})
    EXPECT_EQ(parse_simulator(c.stored), c.simulator) << c.stored;
  EXPECT_EQ(parse_session_type("QUALIFYING"), SessionType::qualify);
  EXPECT_EQ(parse_session_type("hotlap"), SessionType::time_trial);
  EXPECT_EQ(parse_session_type("Free_Roam"), SessionType::free_roam);
  // Only the listed spellings count: "hotlap" is an alias of time_trial, while "time trial" with a
  // space is not.
  EXPECT_EQ(parse_session_type("time trial"), SessionType::unknown);
  EXPECT_EQ(parse_session_type("warmup"), SessionType::unknown);
  EXPECT_EQ(parse_driver_tag("Blocked"), DriverTag::blocked);
  EXPECT_EQ(parse_driver_tag("nice"), DriverTag::unknown);
  // Severity falls back to minor, where the other three parsers fall back to unknown.
  EXPECT_EQ(parse_incident_severity("fatal"), IncidentSeverity::minor);
  EXPECT_EQ(parse_incident_severity("MAJOR"), IncidentSeverity::major);
  // Every value's stored text and JSON name parse back to it.
  for (const auto& [value, name] : shell::EnumText<Simulator>::values) {
    // The two texts of a value can differ, as with "lmu" in the database and "leMansUltimate" in
    // JSON, and the parser must take both. Walking the table means that a value added to it is
    // checked here without a new case.
    EXPECT_EQ(parse_simulator(stored_text(value)), value);
    EXPECT_EQ(parse_simulator(name), value);
  }
  for (const auto& [value, name] : shell::EnumText<SessionType>::values) {
    EXPECT_EQ(parse_session_type(stored_text(value)), value);
    EXPECT_EQ(parse_session_type(name), value);
  }
}

TEST(StoreEnums, JsonNamesAreStrict) {
  // JSON input takes the exact name only. The stored spelling "time_trial" and the differently
  // cased "TimeTrial" are refused below, although the forgiving parser for database texts ignores
  // case.
  EXPECT_EQ(shell::read_value<SessionType>(json("timeTrial")).value(), SessionType::time_trial);
  // An object whose one key is the name, with null as its value, reads as that value too.
  EXPECT_EQ(shell::read_value<Simulator>(json{{"leMansUltimate", nullptr}}).value(), Simulator::lmu);
  for (const char* refused : {"time_trial", "TimeTrial"})
    EXPECT_THAT(shell::read_value<SessionType>(json(refused)).error(), StartsWith("unknown variant"));
  EXPECT_THAT(shell::read_value<DriverTag>(json("Clean")).error(), StartsWith("unknown variant `Clean`"));
  // A value of the wrong JSON type gets a different error from an unknown name, so callers can
  // tell the two apart.
  EXPECT_THAT(shell::read_value<IncidentSeverity>(json(2)).error(), StartsWith("invalid type"));
}

class SessionsTest : public StoreTest {};

TEST_F(SessionsTest, StartWithRequiredKeysOnlyReadsBackWithNulls) {
  EXPECT_EQ(ok("session_start", {{"session", session_json("s1")}}), "s1");
  // The whole object is compared, so the optional fields must be present as null rather than left
  // out, and a key added to the answer makes this fail.
  EXPECT_EQ(ok("session_get", {{"sessionId", "s1"}}),
            json::parse(R"({"id":"s1","simulator":"iRacing","trackName":"Monza","trackConfig":null,
              "trackLength":null,"carName":null,"carClass":null,"sessionType":"race",
              "startedAt":"2024-05-01T10:00:00.000Z","endedAt":null,"archivedAt":null,"source":"vantorel",
              "metadata":null})"));
}

TEST_F(SessionsTest, EveryFieldIsStoredWithItsStoredTextsAndReadBack) {
  json full = session_json("s1", {{"simulator", "leMansUltimate"},
                                  {"sessionType", "qualify"},
                                  {"trackConfig", "GP"},
                                  {"trackLength", 5793},
                                  {"carName", "Porsche 963"},
                                  {"carClass", "Hypercar"},
                                  {"archivedAt", "2024-05-02T00:00:00.000Z"},
                                  {"metadata", R"({"weather":"dry"})"},
                                  {"endedAt", "2024-05-01T11:00:00.000Z"},
                                  {"unknownKey", 1}});
  ok("session_start", {{"session", full}});
  // This looks at the columns themselves, since a read through session_get would turn the stored
  // texts back into JSON names and hide what was written.
  EXPECT_EQ(scalar("SELECT simulator || '/' || session_type FROM sessions"), "lmu/qualify");
  json back = ok("session_get", {{"sessionId", "s1"}});
  full.erase("unknownKey");
  full["endedAt"] = nullptr;  // a new session is always open
  full["trackLength"] = 5793.0;
  for (auto& [key, value] : full.items()) EXPECT_EQ(back[key], value) << key;
  // The loop above checks only the keys that were sent; the count makes sure that the answer holds
  // no others, such as the unknown key that was accepted and dropped.
  EXPECT_EQ(back.size(), 13u);
}

TEST_F(SessionsTest, OtherWritersTextsReadThroughTheForgivingParsers) {
  // The tables must exist before the plain SQL below writes to them.
  ok("session_store_init");
  sql("INSERT INTO sessions (id, simulator, track_name, session_type, started_at, source) "
      "VALUES ('x', 'IR', 'Spa', 'hotlap', '2024-05-01 10:00:00', 'other')");
  json s = ok("session_get", {{"sessionId", "x"}});
  EXPECT_EQ(s["simulator"], "iRacing");
  EXPECT_EQ(s["sessionType"], "timeTrial");
}

TEST_F(SessionsTest, UnreadableColumnFailsTheCommand) {
  ok("session_store_init");
  // SQLite keeps a text that is no number as text, even in a numeric column. Reading it as a
  // length fails the whole command instead of passing for an unknown length.
  sql("INSERT INTO sessions (id, simulator, track_name, track_length, session_type, started_at, source) "
      "VALUES ('x', 'iracing', 'Spa', 'long', 'race', '2024', 'other')");
  EXPECT_THAT(err("session_get", {{"sessionId", "x"}}), StartsWith("Database error: "));
}

TEST_F(SessionsTest, StartRejectsADuplicateIdAndKeepsTheRow) {
  ok("session_start", {{"session", session_json("s1")}});
  EXPECT_EQ(err("session_start", {{"session", session_json("s1", {{"trackName", "Spa"}})}}),
            "Database error: UNIQUE constraint failed: sessions.id");
  // The first track name is still there: a start inserts and never replaces a row of the same id.
  EXPECT_EQ(ok("session_get", {{"sessionId", "s1"}})["trackName"], "Monza");
}

TEST_F(SessionsTest, StartRefusesBadRecords) {
  struct Case {
    json session;
    const char* message;
  };
  json no_source = session_json("s1");
  no_source.erase("source");
  const Case cases[] = {
      {no_source, "missing field `source`"},
      {session_json("s1", {{"sessionType", "time_trial"}}), "unknown variant `time_trial`"},
      {session_json("s1", {{"trackLength", "long"}}), "invalid type: string \"long\", expected f64"},
      {session_json("s1", {{"trackName", nullptr}}), "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_THAT(err("session_start", {{"session", c.session}}), HasSubstr(c.message));
  // Every case used the id s1, so null here shows that none of the refused records left a row
  // behind.
  EXPECT_EQ(ok("session_get", {{"sessionId", "s1"}}), json(nullptr));
}

TEST_F(SessionsTest, EndStampsOnceThenReportsAlreadyEnded) {
  ok("session_start", {{"session", session_json("s1")}});
  EXPECT_EQ(ok("session_end", {{"sessionId", "s1"}}), json(nullptr));
  // The conversion to std::string throws on null, so this line also requires that the end was set.
  std::string stamp = ok("session_get", {{"sessionId", "s1"}})["endedAt"];
  EXPECT_THAT(stamp, ::testing::EndsWith("+00:00"));
  EXPECT_EQ(err("session_end", {{"sessionId", "s1"}}), "Session already ended: s1");
  EXPECT_EQ(ok("session_get", {{"sessionId", "s1"}})["endedAt"], stamp);
  EXPECT_EQ(err("session_end", {{"sessionId", "nope"}}), "Session not found: nope");
  // Reading an unknown session answers null, while ending one is an error.
  EXPECT_EQ(ok("session_get", {{"sessionId", "nope"}}), json(nullptr));
}

TEST_F(SessionsTest, EndAtAGivenTimeForASessionFoundOpenLater) {
  using namespace std::chrono;
  const auto now = time_point_cast<seconds>(system_clock::now());
  ok("session_start", {{"session", session_json("left-open", {{"startedAt", format_store_time(now - 3h)}})}});
  // The start is 3h ago and this end 2h 30min ago, so the statistics must show 30 minutes;
  // counting up to now would give 180.
  const std::string last_lap = format_store_time(now - 2h - 30min);
  EXPECT_EQ(ok("session_end", {{"sessionId", "left-open"}, {"endedAt", last_lap}}), json(nullptr));
  EXPECT_EQ(ok("session_get", {{"sessionId", "left-open"}})["endedAt"], last_lap);
  // It counts for the time it ran, not until it was found.
  EXPECT_NEAR(ok("session_get_stats", {{"days", 1}})["totalMinutes"].get<double>(), 30.0, 1e-3);
  EXPECT_EQ(err("session_end", {{"sessionId", "left-open"}, {"endedAt", format_store_time(now)}}),
            "Session already ended: left-open");
  EXPECT_EQ(ok("session_get", {{"sessionId", "left-open"}})["endedAt"], last_lap);
  EXPECT_EQ(err("session_end", {{"sessionId", "nope"}, {"endedAt", last_lap}}), "Session not found: nope");

  // A null end time is the current form: the session ends now.
  ok("session_start", {{"session", session_json("now")}});
  ok("session_end", {{"sessionId", "now"}, {"endedAt", nullptr}});
  EXPECT_THAT(ok("session_get", {{"sessionId", "now"}})["endedAt"].get<std::string>(), ::testing::EndsWith("+00:00"));
  ok("session_start", {{"session", session_json("bad")}});
  // The argument's type is checked before the session is touched, so "bad" is still open
  // afterwards.
  EXPECT_THAT(err("session_end", {{"sessionId", "bad"}, {"endedAt", 12}}),
              HasSubstr("invalid args `endedAt` for command `session_end`"));
  EXPECT_EQ(ok("session_get", {{"sessionId", "bad"}})["endedAt"], json(nullptr));
}

// A session that started while the clock was ahead (it has since stepped back), or an end time
// given before the start: the store ends it at its start, never before.
TEST_F(SessionsTest, AnEndNeverPrecedesTheStart) {
  using namespace std::chrono;
  const auto now = time_point_cast<seconds>(system_clock::now());
  const std::string ahead = format_store_time(now + 2h);
  struct Case {
    const char* id;
    std::string started_at;
    // Held as json so that a case can pass null, which asks for the current time.
    json ended_at;
    std::string expected;
  };
  const std::string earlier = format_store_time(now - 1h);
  const std::string later = format_store_time(now - 10min);
  // Where the end would fall before the start, the start's own text is stored: a start at now + 2h
  // ended now gets now + 2h, and a start 10 minutes ago with an end given 1h ago gets the start.
  // The third case is already in order and keeps its given end. The last shows that the text is
  // copied and not rewritten, since it keeps ".000Z" instead of the store's "+00:00".
  for (const auto& c : {Case{"ahead-of-now", ahead, nullptr, ahead}, Case{"given-before-start", later, earlier, later},
                        Case{"given-after-start", earlier, later, later},
                        Case{"front-end-form", "2999-01-01T00:00:00.000Z", nullptr, "2999-01-01T00:00:00.000Z"}}) {
    ok("session_start", {{"session", session_json(c.id, {{"startedAt", c.started_at}})}});
    ok("session_end", {{"sessionId", c.id}, {"endedAt", c.ended_at}});
    EXPECT_EQ(ok("session_get", {{"sessionId", c.id}})["endedAt"], c.expected) << c.id;
  }
}

TEST_F(SessionsTest, EmptyTextIsAValidId) {
  EXPECT_EQ(ok("session_start", {{"session", session_json("")}}), "");
  EXPECT_EQ(ok("session_get", {{"sessionId", ""}})["id"], "");
}

TEST_F(SessionsTest, AnyStartTextIsStoredAndListed) {
  // "now" would make the start-instant index depend on the clock: it counts as no instant.
  for (const char* text : {"now", "NoW", "not a time"})
    EXPECT_EQ(ok("session_start", {{"session", session_json(text, {{"startedAt", text}})}}), text);
  ok("session_start", {{"session", session_json("timed")}});
  json list = ok("session_list", {{"filter", json::object()}});
  ASSERT_EQ(list.size(), 4u);
  // The session with a readable start comes first although it was added last; those without an
  // instant follow it.
  EXPECT_EQ(list[0]["id"], "timed");
  EXPECT_EQ(ok("session_get", {{"sessionId", "NoW"}})["startedAt"], "NoW");
}

class LapsTest : public StoreTest {
 protected:
  // Laps refer to their session by a foreign key, so s1 must exist before a lap can be added.
  void SetUp() override { ok("session_start", {{"session", session_json("s1")}}); }
};

TEST_F(LapsTest, LapsListInLapOrderWithEveryKey) {
  // The laps arrive as a, c, b with the numbers 3, 1, 2, so neither the order of adding nor that
  // of the ids gives the expected c, b, a.
  ok("session_add_lap", {{"lap", lap_json("a", "s1", 3)}});
  ok("session_add_lap", {{"lap", lap_json("c", "s1", 1,
                                          {{"lapTime", 90},
                                           {"sector1", 30.25},
                                           {"position", 4},
                                           {"classPosition", 2},
                                           {"fuelUsed", 2.5},
                                           {"tireCompound", "soft"},
                                           {"pitted", true},
                                           {"completedAt", "2024-05-01T10:01:30.000Z"},
                                           {"metadata", "{}"}})}});
  ok("session_add_lap", {{"lap", lap_json("b", "s1", 2, {{"lapTime", nullptr}})}});
  json laps = ok("session_get_laps", {{"sessionId", "s1"}});
  ASSERT_EQ(laps.size(), 3u);
  // By lap number, whatever order the ids have.
  EXPECT_EQ(laps[0]["id"], "c");
  EXPECT_EQ(laps[1]["id"], "b");
  EXPECT_EQ(laps[2]["id"], "a");
  // Comparing the dumped text also fixes the order of the keys and the form of the numbers: the 90
  // sent as an integer must come back as 90.0, which a comparison of json numbers would count as
  // equal.
  EXPECT_EQ(laps[0].dump(),
            R"({"id":"c","sessionId":"s1","lapNumber":1,"lapTime":90.0,"sector1":30.25,"sector2":null,)"
            R"("sector3":null,"isValid":true,"position":4,"classPosition":2,"fuelUsed":2.5,"tireCompound":"soft",)"
            R"("pitted":true,"completedAt":"2024-05-01T10:01:30.000Z","metadata":"{}"})");
  EXPECT_EQ(laps[1]["lapTime"], json(nullptr));
  // A session that does not exist gives an empty list, not an error.
  EXPECT_EQ(ok("session_get_laps", {{"sessionId", "none"}}), json::array());
}

// Two laps of one number (another writer's, or an older program's) come in one order at every
// read, by their ids, whatever the order they were added in.
TEST_F(LapsTest, LapsOfOneNumberComeByTheirIds) {
  for (const char* id : {"c", "a", "b"}) ok("session_add_lap", {{"lap", lap_json(id, "s1", 2)}});
  ok("session_add_lap", {{"lap", lap_json("z", "s1", 1)}});
  std::vector<std::string> order;
  for (const auto& lap : ok("session_get_laps", {{"sessionId", "s1"}})) order.push_back(lap["id"]);
  // The lap number decides first, so z with lap 1 leads despite having the last id; the ids only
  // settle the tie among the laps numbered 2.
  EXPECT_EQ(order, (std::vector<std::string>{"z", "a", "b", "c"}));
}

TEST_F(LapsTest, BestLapIsTheFastestValidTimedLap) {
  EXPECT_EQ(ok("session_get_best_lap", {{"sessionId", "s1"}}), json(nullptr));
  // At 80.0 this lap would beat both valid ones added later, so it shows that validity is checked
  // before speed.
  ok("session_add_lap", {{"lap", lap_json("fast-invalid", "s1", 1, {{"lapTime", 80.0}, {"isValid", false}})}});
  // SQLite sorts NULL before all numbers, so a search by ascending time has to leave untimed laps
  // out or this one would win.
  ok("session_add_lap", {{"lap", lap_json("untimed", "s1", 2, {{"lapTime", nullptr}})}});
  EXPECT_EQ(ok("session_get_best_lap", {{"sessionId", "s1"}}), json(nullptr));
  ok("session_add_lap", {{"lap", lap_json("slow", "s1", 3, {{"lapTime", 95.0}})}});
  ok("session_add_lap", {{"lap", lap_json("best", "s1", 4, {{"lapTime", 91.0}})}});
  EXPECT_EQ(ok("session_get_best_lap", {{"sessionId", "s1"}})["id"], "best");
}

TEST_F(LapsTest, AddLapErrors) {
  ok("session_end", {{"sessionId", "s1"}});
  EXPECT_EQ(ok("session_add_lap", {{"lap", lap_json("l1", "s1", 1)}}), "l1");  // an ended session takes laps
  // The id alone must be unique: the lap number differs here and the lap is still refused.
  EXPECT_THAT(err("session_add_lap", {{"lap", lap_json("l1", "s1", 2)}}),
              StartsWith("Database error: UNIQUE constraint failed"));
  // SQLite leaves foreign keys unchecked unless the connection turns them on, so this also guards
  // that setting.
  EXPECT_EQ(err("session_add_lap", {{"lap", lap_json("l2", "missing", 1)}}),
            "Database error: FOREIGN KEY constraint failed");
  struct Case {
    json lap;
    const char* message;
  };
  json no_pitted = lap_json("l9", "s1", 1);
  no_pitted.erase("pitted");
  // Reading is strict about types: 1.0 is no lap number although it is whole, 2147483648 is one
  // above the largest signed 32-bit integer, metadata must be a text even when it holds JSON, and
  // 1 does not stand for true.
  const Case refused[] = {
      {no_pitted, "missing field `pitted`"},
      {lap_json("l9", "s1", 1, {{"lapNumber", 1.0}}), "invalid type: floating point"},
      {lap_json("l9", "s1", 1, {{"lapNumber", 2147483648LL}}), "invalid value: integer `2147483648`"},
      {lap_json("l9", "s1", 1, {{"metadata", json::object()}}), "invalid type: map"},
      {lap_json("l9", "s1", 1, {{"isValid", 1}}), "expected a boolean"},
  };
  for (const auto& c : refused) EXPECT_THAT(err("session_add_lap", {{"lap", c.lap}}), HasSubstr(c.message));
  // Only the first l1 is stored; the duplicate, the lap without a session and the refused records
  // added nothing.
  EXPECT_EQ(scalar("SELECT count(*) FROM laps"), "1");
}

}  // namespace
}  // namespace session_store::testing
