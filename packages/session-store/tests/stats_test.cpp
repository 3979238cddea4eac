// Session statistics, device-session statistics and the input-analytics summary, against figures
// computed by hand on small fixtures.
#include "store_fixture.hpp"

#include "store.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <cmath>

namespace session_store::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono;

enum class Form { front_end, store, sqlite };

// The instant `ago` before `base`, in one of the three time forms.
std::string time_text(system_clock::time_point base, system_clock::duration ago, Form form) {
  auto t = time_point_cast<seconds>(base - ago);
  if (form == Form::store) return format_store_time(t);
  std::string text = format_store_time(t).substr(0, 19);  // YYYY-MM-DDTHH:MM:SS
  if (form == Form::sqlite) return text.replace(10, 1, " ");
  return text + ".000Z";
}

class StatsTest : public StoreTest {
 protected:
  // The instant `ago` before the test's start. One reference instant per test, so a start and an
  // end written a moment apart keep their exact distance however slowly the machine runs.
  std::string at(system_clock::duration ago, Form form) const { return time_text(start_, ago, form); }

  const system_clock::time_point start_ = system_clock::now();

  void session(const std::string& id, json fields, system_clock::duration ago, Form form, minutes length) {
    fields["startedAt"] = at(ago, form);
    ok("session_start", {{"session", session_json(id, fields)}});
    sql("UPDATE sessions SET ended_at = '" + at(ago - length, Form::store) + "' WHERE id = '" + id + "'");
  }
  // A device session written as another writer would; `ended` is SQL ("NULL" or a quoted text).
  void device_session(const std::string& id, const std::string& started, const std::string& ended, int events,
                      double peak) {
    ok("session_store_init");
    sql(
        fmt::format("INSERT INTO device_sessions (id, device_id, device_name, vendor_id, product_id, started_at, "
                    "ended_at, total_events, peak_rate, source) VALUES ('{}', 'dev', 'Wheel', 1, 2, '{}', {}, {}, {}, "
                    "'v')",
                    id, started, ended, events, peak));
  }
  static std::string quoted(const std::string& text) { return "'" + text + "'"; }
  void lap(const std::string& session, int n, json time, bool valid) {
    ok("session_add_lap",
       {{"lap", lap_json(session + std::to_string(n), session, n, {{"lapTime", time}, {"isValid", valid}})}});
  }
};

TEST_F(StatsTest, EmptyStore) {
  for (int days : {30, -5}) {
    json expected = json::parse(R"({"periodDays":0,"totalMinutes":0.0,"totalSessions":0,"totalLaps":0,"validLaps":0,
        "totalDistanceKm":0.0,"bestLapTime":null,"bestLapTrack":null,"bestLapCar":null,"avgLapTime":null,
        "consistencyPct":null,"mostDrivenSim":null,"mostDrivenTrack":null,"mostDrivenCar":null,
        "lastSessionDate":null,"bySimulator":[]})");
    expected["periodDays"] = days;
    EXPECT_EQ(ok("session_get_stats", {{"days", days}}).dump(), expected.dump());
  }
}

TEST_F(StatsTest, FiguresOverThePeriodMatchTheHandComputedOnes) {
  // A: 10 minutes at Monza (5793 m), laps 90 and 100 valid, 80 invalid.
  session("A", {{"carName", "BMW"}, {"trackLength", 5793}}, 120min, Form::front_end, 10min);
  lap("A", 1, 90.0, true);
  lap("A", 2, 100.0, true);
  lap("A", 3, 80.0, false);
  // B: 20 minutes at Spa (length unknown, no car), laps 95, 105 and one untimed valid; two invalid.
  session("B", {{"trackName", "Spa"}}, 60min, Form::store, 20min);
  lap("B", 1, 95.0, true);
  lap("B", 2, 105.0, true);
  lap("B", 3, nullptr, true);
  lap("B", 4, 70.0, false);
  lap("B", 5, nullptr, false);
  // D: archived, 30 minutes, another simulator, no laps; stored in SQLite's form.
  session("D",
          {{"simulator", "leMansUltimate"},
           {"trackName", "Spa"},
           {"carName", "BMW"},
           {"archivedAt", "2024-01-01T00:00:00.000Z"}},
          hours(24 * 10), Form::sqlite, 30min);
  // Outside the period: 40 days back, and on the day before the cutoff's date.
  session("C", {{"simulator", "acc"}}, hours(24 * 40), Form::front_end, 10min);
  lap("C", 1, 60.0, true);
  session("E", {{"simulator", "acc"}}, hours(24 * 31) + 1min, Form::front_end, 10min);
  lap("E", 1, 61.0, true);

  json s = ok("session_get_stats", {{"days", 30}});
  EXPECT_EQ(s["periodDays"], 30);
  EXPECT_EQ(s["totalSessions"], 3);
  EXPECT_NEAR(s["totalMinutes"].get<double>(), 60.0, 0.01);
  EXPECT_EQ(s["totalLaps"], 8);
  EXPECT_EQ(s["validLaps"], 5);
  EXPECT_NEAR(s["totalDistanceKm"].get<double>(), 3 * 5.793 + 5 * 4.0, 1e-9);
  EXPECT_EQ(s["bestLapTime"], 90.0);
  EXPECT_EQ(s["bestLapTrack"], "Monza");
  EXPECT_EQ(s["bestLapCar"], "BMW");
  EXPECT_DOUBLE_EQ(s["avgLapTime"].get<double>(), 97.5);
  EXPECT_NEAR(s["consistencyPct"].get<double>(), std::sqrt(31.25) / 97.5 * 100, 1e-9);
  EXPECT_EQ(s["mostDrivenSim"], "iRacing");
  EXPECT_EQ(s["mostDrivenTrack"], "Spa");
  EXPECT_EQ(s["mostDrivenCar"], "BMW");
  EXPECT_EQ(s["lastSessionDate"], ok("session_get", {{"sessionId", "B"}})["startedAt"]);
  ASSERT_EQ(s["bySimulator"].size(), 2u);
  EXPECT_EQ(s["bySimulator"][0]["simulator"], "iRacing");
  EXPECT_EQ(s["bySimulator"][0]["sessions"], 2);
  EXPECT_NEAR(s["bySimulator"][0]["minutes"].get<double>(), 30.0, 0.01);
  EXPECT_EQ(s["bySimulator"][0]["laps"], 8);
  EXPECT_EQ(s["bySimulator"][1]["simulator"], "leMansUltimate");
  EXPECT_EQ(s["bySimulator"][1]["laps"], 0);

  // A negative period selects nothing.
  EXPECT_EQ(ok("session_get_stats", {{"days", -5}})["totalSessions"], 0);
}

// The period begins at SQLite's datetime('now', '-30 days'), compared with the start as it is
// stored: a start written with a "T" (the front end's form and the store's own) sorts after the
// cutoff's text all through the cutoff's date, so that whole day is in the period; a start in
// SQLite's own form counts from the cutoff's second on. The clean-up keeps exactly what the
// statistics count.
TEST_F(StatsTest, ThePeriodAndTheCleanUpShareTheCutoffsTextComparison) {
  const auto cutoff = start_ - hours(24 * 30);
  const auto day_start = start_ - floor<days>(cutoff);  // the cutoff's date at 00:00:00, as an age
  struct Case {
    const char* id;
    system_clock::duration ago;
    Form form;
    bool in_period;
  };
  const Case cases[] = {
      {"front-end-form-on-the-cutoffs-date", day_start, Form::front_end, true},
      {"store-form-on-the-cutoffs-date", day_start, Form::store, true},
      {"front-end-form-the-day-before", day_start + 1s, Form::front_end, false},
      {"sqlite-form-before-the-cutoff", hours(24 * 30) + 2s, Form::sqlite, false},
      {"sqlite-form-after-the-cutoff", hours(24 * 30) - 1h, Form::sqlite, true},
  };
  int in_period = 0;
  for (const auto& c : cases) {
    session(c.id, {}, c.ago, c.form, 1min);
    in_period += c.in_period ? 1 : 0;
  }
  EXPECT_EQ(ok("session_get_stats", {{"days", 30}})["totalSessions"], in_period);
  EXPECT_EQ(ok("session_clear_old", {{"keepDays", 30}}), static_cast<int>(std::size(cases)) - in_period);
  for (const auto& c : cases) EXPECT_EQ(ok("session_get", {{"sessionId", c.id}}).is_null(), !c.in_period) << c.id;
}

TEST_F(StatsTest, OneTimedLapHasZeroSpreadAndARunningSessionCountsToNow) {
  ok("session_start", {{"session", session_json("R", {{"startedAt", at(15min, Form::front_end)}})}});
  lap("R", 1, 90.0, true);
  json s = ok("session_get_stats", {{"days", 1}});
  EXPECT_EQ(s["avgLapTime"], s["bestLapTime"]);
  EXPECT_EQ(s["consistencyPct"], 0.0);
  EXPECT_NEAR(s["totalMinutes"].get<double>(), 15.0, 0.1);
}

TEST_F(StatsTest, DeviceSessionTotalsAndDailyActivity) {
  json empty = ok("device_session_stats");
  EXPECT_EQ(empty.dump(), R"({"totalSessions":0,"totalHours":0.0,"totalEvents":0,"peakRate":0.0,)"
                          R"("avgSessionMinutes":0.0,"dailyActivity":[]})");
  device_session("a", at(3h, Form::front_end), quoted(at(150min, Form::store)), 100, 12.5);
  device_session("b", at(2h, Form::sqlite), quoted(at(30min, Form::front_end)), 250, 40);
  device_session("old", at(hours(24 * 10), Form::front_end), quoted(at(hours(24 * 10) - 1h, Form::front_end)), 1, 1);
  json s = ok("device_session_stats", {{"days", 1}});
  EXPECT_EQ(s["totalSessions"], 2);
  EXPECT_NEAR(s["totalHours"].get<double>(), 2.0, 0.001);
  EXPECT_EQ(s["totalEvents"], 350);
  EXPECT_EQ(s["peakRate"], 40.0);
  EXPECT_NEAR(s["avgSessionMinutes"].get<double>(), 60.0, 0.01);
  double daily = 0;
  for (const auto& pair : s["dailyActivity"]) daily += pair[1].get<double>();
  EXPECT_NEAR(daily, 120.0, 0.01);                            // the 10-day-old one is outside the 7-day window
  EXPECT_EQ(ok("device_session_stats")["totalSessions"], 3);  // 30 days by default
  EXPECT_EQ(ok("device_session_stats", {{"days", -5}})["totalSessions"], 0);
}

// The wall clock stepped back while sessions ran (an NTP correction, a dual boot whose other
// system keeps the hardware clock in local time): an end before its start, or a start still
// ahead of the clock. Such a session counts as 0 minutes, never less.
TEST_F(StatsTest, AClockSteppedBackCountsNoNegativeTime) {
  session("fine", {}, 2h, Form::front_end, 10min);
  session("ended-before-start", {}, 1h, Form::store, -90min);
  ok("session_start", {{"session", session_json("starts-ahead", {{"startedAt", at(-30min, Form::front_end)}})}});
  json s = ok("session_get_stats", {{"days", 1}});
  EXPECT_EQ(s["totalSessions"], 3);
  EXPECT_NEAR(s["totalMinutes"].get<double>(), 10.0, 1e-3);
  ASSERT_EQ(s["bySimulator"].size(), 1u);
  EXPECT_NEAR(s["bySimulator"][0]["minutes"].get<double>(), 10.0, 1e-3);

  device_session("fine", at(2h, Form::front_end), quoted(at(90min, Form::store)), 1, 1);
  device_session("ended-before-start", at(1h, Form::front_end), quoted(at(3h, Form::store)), 1, 1);
  device_session("starts-ahead", at(-30min, Form::front_end), "NULL", 1, 1);
  json d = ok("device_session_stats", {{"days", 1}});
  EXPECT_EQ(d["totalSessions"], 3);
  EXPECT_NEAR(d["totalHours"].get<double>(), 0.5, 1e-4);
  EXPECT_NEAR(d["avgSessionMinutes"].get<double>(), 10.0, 1e-3);
  double daily = 0;
  for (const auto& pair : d["dailyActivity"]) {
    EXPECT_GE(pair[1].get<double>(), 0.0) << pair.dump();
    daily += pair[1].get<double>();
  }
  EXPECT_NEAR(daily, 30.0, 1e-3);
}

TEST_F(StatsTest, EventTotalsThatOverflowFailInsteadOfWrapping) {
  ok("session_store_init");
  for (const char* id : {"a", "b"})
    sql(std::string("INSERT INTO device_sessions (id, device_id, device_name, vendor_id, product_id, started_at, "
                    "total_events, source) VALUES ('") +
        id + "', 'd', 'D', 1, 1, '" + at(1h, Form::front_end) + "', 9223372036854775000, 'v')");
  EXPECT_EQ(err("device_session_stats"), "Database error: integer overflow");
}

class SummaryTest : public StoreTest {
 protected:
  void SetUp() override {
    ok("device_session_start", {{"session", device_json("ds1")}});
    ok("device_session_start", {{"session", device_json("ds2")}});
  }
  static json device_json(const std::string& id) {
    return {{"id", id},         {"deviceId", "dev"}, {"deviceName", "Wheel"},
            {"vendorId", 1},    {"productId", 2},    {"startedAt", time_text(system_clock::now(), 1h, Form::front_end)},
            {"totalEvents", 0}, {"peakRate", 0},     {"source", "vantorel"}};
  }
  void save(const std::string& id, const std::string& session, const std::string& axis, int buckets, json histogram,
            double smoothness = 0.5) {
    ok("input_analytics_save", {{"analytics",
                                 {{"id", id},
                                  {"deviceSessionId", session},
                                  {"axisName", axis},
                                  {"bucketCount", buckets},
                                  {"histogram", histogram},
                                  {"sampleCount", 10},
                                  {"minValue", 0},
                                  {"maxValue", 1},
                                  {"avgValue", 0.5},
                                  {"smoothness", smoothness},
                                  {"peakFrequency", 2}}}});
  }
};

TEST_F(SummaryTest, HistogramsMergePerAxisIntoPercentages) {
  EXPECT_EQ(ok("input_analytics_summary").dump(), R"({"axes":[],"overallSmoothness":0.0,"sessionsAnalyzed":0})");
  save("a1", "ds1", "throttle", 4, {1, 2, 3, 4}, 0.2);
  save("a2", "ds2", "throttle", 4, {4, 3, 2, 1}, 0.2);
  save("b1", "ds1", "brake", 3, {1, 1}, 0.6);
  save("b2", "ds1", "brake", 9, {2, 2, 2, 2}, 0.6);
  json s = ok("input_analytics_summary", {{"days", 30}});
  ASSERT_EQ(s["axes"].size(), 2u);
  std::map<std::string, json> axes;
  for (const auto& a : s["axes"]) axes[a["axisName"]] = a;
  EXPECT_EQ(axes["throttle"]["histogram"], json({25.0, 25.0, 25.0, 25.0}));
  EXPECT_EQ(axes["throttle"]["totalSamples"], 20);
  EXPECT_EQ(axes["brake"]["histogram"], json({37.5, 37.5, 25.0}));
  EXPECT_NEAR(s["overallSmoothness"].get<double>(), 0.4, 1e-12);
  EXPECT_EQ(s["sessionsAnalyzed"], 2);
}

TEST_F(SummaryTest, UnreadableHistogramCountsOnlyInTheMeans) {
  save("a1", "ds1", "steer", 2, {3, 1});
  sql("INSERT INTO input_analytics (id, device_session_id, axis_name, bucket_count, histogram, sample_count, "
      "smoothness) "
      "VALUES ('bad', 'ds1', 'steer', 2, '[1.5, 2]', 5, 0.1)");
  json axis = ok("input_analytics_summary")["axes"][0];
  EXPECT_EQ(axis["histogram"], json({75.0, 25.0}));
  EXPECT_EQ(axis["totalSamples"], 15);
  EXPECT_NEAR(axis["avgSmoothness"].get<double>(), 0.3, 1e-12);
}

TEST_F(SummaryTest, BucketCountsAreBounded) {
  json analytics = {{"id", "a"},
                    {"deviceSessionId", "ds1"},
                    {"axisName", "x"},
                    {"bucketCount", 2147483647},
                    {"histogram", json::array()},
                    {"sampleCount", 0},
                    {"minValue", 0},
                    {"maxValue", 0},
                    {"avgValue", 0},
                    {"smoothness", 0},
                    {"peakFrequency", 0}};
  EXPECT_EQ(err("input_analytics_save", {{"analytics", analytics}}),
            "Invalid data: bucketCount 2147483647 is outside 0 to 1024");
  analytics["bucketCount"] = -1;
  EXPECT_THAT(err("input_analytics_save", {{"analytics", analytics}}), HasSubstr("outside 0 to 1024"));
  // A count written by another program is refused when merged, not allocated.
  sql("INSERT INTO input_analytics (id, device_session_id, axis_name, bucket_count) VALUES ('z', 'ds1', 'x', "
      "2147483647)");
  EXPECT_EQ(err("input_analytics_summary"), "Invalid data: bucket count 2147483647 of axis x is outside 0 to 1024");
}

TEST_F(SummaryTest, CountsBeyondSixtyFourBitsAreReported) {
  save("a1", "ds1", "x", 1, {9223372036854775000LL});
  save("a2", "ds1", "x", 1, {9223372036854775000LL});
  EXPECT_EQ(err("input_analytics_summary"), "Invalid data: a histogram count of axis x exceeds the 64-bit range");
}

}  // namespace
}  // namespace session_store::testing
