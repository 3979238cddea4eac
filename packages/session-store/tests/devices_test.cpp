// Device sessions and input analytics.
#include "store_fixture.hpp"

#include "store.hpp"

#include <gmock/gmock.h>

namespace session_store::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds a complete device session record as the start command takes it. The fields in `extra`
// overwrite or join the defaults at the top level, so a test states only what differs. A required
// field can only be left out by erasing it afterwards, as the strict reading test does with
// `source`.
json device_json(const std::string& id, json extra = json::object()) {
  json d = {{"id", id},         {"deviceId", "hid:1"}, {"deviceName", "Button box"},
            {"vendorId", 4660}, {"productId", 22136},  {"startedAt", "2024-05-01T10:00:00.000Z"},
            {"totalEvents", 0}, {"peakRate", 0},       {"source", "vantorel"}};
  d.update(extra);
  return d;
}

// The default `bucketCount` of 3 matches the three histogram values. Nothing ties the two together
// here, so a test that overrides one and wants them to agree has to override the other too.
json analytics_json(const std::string& id, const std::string& session, json extra = json::object()) {
  json a = {{"id", id},           {"deviceSessionId", session}, {"axisName", "throttle"},
            {"bucketCount", 3},   {"histogram", {5, 0, -2}},    {"sampleCount", 100},
            {"minValue", 3},      {"maxValue", 250.5},          {"avgValue", 90.25},
            {"smoothness", 0.75}, {"peakFrequency", 4.5}};
  a.update(extra);
  return a;
}

class DeviceSessionsTest : public StoreTest {};

// Follows one device session through its life: started, updated while open, ended, then refused
// for further changes. The steps build on each other, since the refusals are only meaningful once
// the end has been stored.
TEST_F(DeviceSessionsTest, StartUpdateEndAndList) {
  EXPECT_EQ(ok("device_session_list"), json::array());
  // The sent `endedAt` and the unknown key `extra` are both dropped without an error, while the
  // negative event total is kept as it is. A session thus always starts open, whatever the caller
  // sends as its end.
  EXPECT_EQ(ok("device_session_start",
               {{"session",
                 device_json("d1", {{"endedAt", "ignored"}, {"peakRate", 3}, {"totalEvents", -5}, {"extra", 1}})}}),
            "d1");
  json listed = ok("device_session_list")[0];
  // Comparing the dumped text pins the number form as well: `peakRate` was sent as the integer 3
  // and has to come back as 3.0, a difference that json equality would let through.
  EXPECT_EQ(listed.dump(),
            R"({"id":"d1","deviceId":"hid:1","deviceName":"Button box","vendorId":4660,"productId":22136,)"
            R"("drivingSessionId":null,"startedAt":"2024-05-01T10:00:00.000Z","endedAt":null,"totalEvents":-5,)"
            R"("peakRate":3.0,"profileId":null,"source":"vantorel"})");
  ok("device_session_update", {{"sessionId", "d1"}, {"totalEvents", 10}, {"peakRate", 2.5}});
  EXPECT_EQ(ok("device_session_list")[0]["totalEvents"], 10);
  ok("device_session_end", {{"sessionId", "d1"}, {"totalEvents", 20}, {"peakRate", 8.0}});
  json ended = ok("device_session_list")[0];
  // The caller passes no end time. The store sets it from its own clock and writes the UTC offset
  // as `+00:00`, not as the `Z` used in the sent start.
  EXPECT_THAT(ended["endedAt"].get<std::string>(), ::testing::EndsWith("+00:00"));
  EXPECT_EQ(ended["totalEvents"], 20);
  // An ended session answers exactly like an unknown id, for both commands. The total of 1 sent
  // here must therefore not replace the 20 stored by the end, which the list confirms after the
  // loop.
  for (const char* command : {"device_session_update", "device_session_end"}) {
    EXPECT_EQ(err(command, {{"sessionId", "d1"}, {"totalEvents", 1}, {"peakRate", 1}}), "Device session not found: d1");
    EXPECT_EQ(err(command, {{"sessionId", "nope"}, {"totalEvents", 1}, {"peakRate", 1}}),
              "Device session not found: nope");
  }
  EXPECT_EQ(ok("device_session_list")[0]["totalEvents"], 20);
  // Starting is a plain insert: a second start with a used id fails on the unique key and does not
  // overwrite the row, unlike the upserting commands for drivers and analytics.
  EXPECT_THAT(err("device_session_start", {{"session", device_json("d1")}}), StartsWith("Database error: UNIQUE"));
}

// Started while the clock was ahead, ended after it stepped back: the end is the start.
TEST_F(DeviceSessionsTest, AnEndNeverPrecedesTheStart) {
  // A start in 2999 lies after the clock's present time, so the end takes the start's value
  // instead. It comes back as the very text that was sent, not in the clock's `+00:00` form.
  ok("device_session_start", {{"session", device_json("ahead", {{"startedAt", "2999-01-01T00:00:00.000Z"}})}});
  ok("device_session_end", {{"sessionId", "ahead"}, {"totalEvents", 1}, {"peakRate", 1}});
  EXPECT_EQ(ok("device_session_list")[0]["endedAt"], "2999-01-01T00:00:00.000Z");
}

TEST_F(DeviceSessionsTest, RecordsAreReadStrictly) {
  json no_source = device_json("x");
  no_source.erase("source");
  struct Case {
    json session;
    const char* message;
  };
  // 65536 is one above the highest id accepted, 65535, which is stored further down. 5.0 is
  // refused although it is a whole number, because an integer field takes no floating point value.
  // The last case is a record given by position with too few elements.
  const Case cases[] = {
      {device_json("x", {{"vendorId", 65536}}), "invalid value"},
      {device_json("x", {{"productId", -1}}), "invalid value"},
      {device_json("x", {{"totalEvents", 5.0}}), "invalid type: floating point"},
      {no_source, "missing field `source`"},
      {json::array({"x", "d", "n", 1, 2}), "invalid length 5"},
  };
  for (const auto& c : cases) EXPECT_THAT(err("device_session_start", {{"session", c.session}}), HasSubstr(c.message));
  EXPECT_EQ(ok("device_session_start", {{"session", device_json("max", {{"vendorId", 65535}})}}), "max");
  // A record may also come as an array in field order, the same order as the keys in the listing.
  // All twelve places must be filled, with null standing for an absent driving session, end and
  // profile.
  json positional = json::array({"p", "d", "n", 1, 2, nullptr, "2024-01-01T00:00:00Z", nullptr, 3, 1.5, nullptr, "v"});
  EXPECT_EQ(ok("device_session_start", {{"session", positional}}), "p");
}

// The two ids fail in different ways: an unknown device session is reported by its id, while an
// unknown driving session is caught by the foreign key and surfaces as a database error.
TEST_F(DeviceSessionsTest, LinkNeedsBothSessions) {
  ok("session_start", {{"session", session_json("s1")}});
  ok("device_session_start", {{"session", device_json("d1")}});
  EXPECT_EQ(ok("device_session_link", {{"deviceSessionId", "d1"}, {"drivingSessionId", "s1"}}), json(nullptr));
  EXPECT_EQ(ok("device_session_list")[0]["drivingSessionId"], "s1");
  EXPECT_EQ(err("device_session_link", {{"deviceSessionId", "nope"}, {"drivingSessionId", "s1"}}),
            "Device session not found: nope");
  EXPECT_EQ(err("device_session_link", {{"deviceSessionId", "d1"}, {"drivingSessionId", "ghost"}}),
            "Database error: FOREIGN KEY constraint failed");
  // Null is refused as an argument, so this command cannot be used to remove a link.
  EXPECT_THAT(err("device_session_link", {{"deviceSessionId", "d1"}, {"drivingSessionId", nullptr}}),
              HasSubstr("invalid args `drivingSessionId`"));
  // The foreign key also guards a link that is given at the start, not just one made later.
  EXPECT_EQ(err("device_session_start", {{"session", device_json("d2", {{"drivingSessionId", "ghost"}})}}),
            "Database error: FOREIGN KEY constraint failed");
  // Deleting the driving session unlinks it.
  ok("session_delete", {{"sessionId", "s1"}});
  // The device session outlives the driving session it belonged to; just its reference is set to
  // null.
  EXPECT_EQ(ok("device_session_list")[0]["drivingSessionId"], json(nullptr));
}

TEST_F(DeviceSessionsTest, ListIsNewestFirstAndPaged) {
  // The three forms of timestamp are mixed on purpose. Sorted as text, the one with a space would
  // come last in a newest-first list, because a space sorts before `T`, giving d2, d0, d1. The
  // expected d2, d1, d0 needs a comparison by time.
  const char* starts[] = {"2024-05-01T10:00:00.000Z", "2024-05-01 11:00:00", "2024-05-01T12:00:00+00:00"};
  for (int i = 0; i < 3; ++i)
    ok("device_session_start", {{"session", device_json("d" + std::to_string(i), {{"startedAt", starts[i]}})}});
  auto list = [&](json args) {
    std::vector<std::string> out;
    for (const auto& d : ok("device_session_list", args)) out.push_back(d["id"]);
    return out;
  };
  EXPECT_EQ(list(json::object()), (std::vector<std::string>{"d2", "d1", "d0"}));
  // One row is skipped, d2, and one is taken, d1. A limit of 0 below really means no rows, and a
  // negative limit means no limit, so an offset of 2 leaves d0. An offset past the end gives an
  // empty list, not an error.
  EXPECT_EQ(list({{"limit", 1}, {"offset", 1}}), std::vector<std::string>{"d1"});
  EXPECT_EQ(list({{"limit", 0}}), std::vector<std::string>{});
  EXPECT_EQ(list({{"limit", -1}, {"offset", 2}}), std::vector<std::string>{"d0"});
  EXPECT_EQ(list({{"offset", 5}}), std::vector<std::string>{});
}

TEST_F(DeviceSessionsTest, StoredIdsOutsideTheirRangeFailTheList) {
  ok("device_session_start", {{"session", device_json("d1")}});
  // Writes past the command's own range check, as another program could. One id above 65535 makes
  // the whole list fail; it is neither cut down to 16 bits nor skipped.
  sql("UPDATE device_sessions SET vendor_id = 70000");
  EXPECT_THAT(err("device_session_list"), StartsWith("Database error: "));
}

class AnalyticsTest : public StoreTest {
 protected:
  // Analytics rows refer to a device session through a foreign key, so `ds` must exist before any
  // of these tests can save one.
  void SetUp() override { ok("device_session_start", {{"session", device_json("ds")}}); }
};

TEST_F(AnalyticsTest, SaveAndReadBack) {
  ok("input_analytics_save", {{"analytics", analytics_json("a1", "ds")}});
  // The histogram is kept in a single column as compact JSON text, which is what `parse_histogram`
  // has to read back.
  EXPECT_EQ(scalar("SELECT histogram FROM input_analytics"), "[5,0,-2]");
  json back = ok("input_analytics_get", {{"deviceSessionId", "ds"}});
  EXPECT_EQ(
      back[0].dump(),
      R"({"id":"a1","deviceSessionId":"ds","axisName":"throttle","bucketCount":3,"histogram":[5,0,-2],)"
      R"("sampleCount":100,"minValue":3.0,"maxValue":250.5,"avgValue":90.25,"smoothness":0.75,"peakFrequency":4.5})");
  ok("input_analytics_save",
     {{"analytics", analytics_json("a2", "ds", {{"axisName", "Brake"}, {"histogram", json::array()}})}});
  json both = ok("input_analytics_get", {{"deviceSessionId", "ds"}});
  EXPECT_EQ(both[0]["axisName"], "Brake");  // byte order: capitals first
  EXPECT_EQ(both[0]["histogram"], json::array());
  EXPECT_EQ(ok("input_analytics_get", {{"deviceSessionId", "other"}}), json::array());
}

// Saving under a used id updates the measured values, but the row keeps the axis and the device
// session it was first saved with.
TEST_F(AnalyticsTest, SavingAgainReplacesTheHistogramAndItsBucketCount) {
  ok("input_analytics_save", {{"analytics", analytics_json("a1", "ds")}});
  ok("device_session_start", {{"session", device_json("ds2")}});
  // `ds2` exists, so the foreign key has no reason to refuse this. The row is still found under
  // `ds` afterwards, and still as `throttle`, which shows that both sent values were passed over.
  ok("input_analytics_save",
     {{"analytics",
       analytics_json(
           "a1", "ds2",
           {{"axisName", "steer"}, {"bucketCount", 5}, {"histogram", {1, 2, 3, 4, 5}}, {"smoothness", 0.1}})}});
  json a = ok("input_analytics_get", {{"deviceSessionId", "ds"}})[0];
  EXPECT_EQ(a["bucketCount"], 5);
  EXPECT_EQ(a["histogram"], json({1, 2, 3, 4, 5}));
  EXPECT_EQ(a["smoothness"], 0.1);
  EXPECT_EQ(a["axisName"], "throttle");
}

TEST_F(AnalyticsTest, ErrorsAndUnreadableStoredHistograms) {
  EXPECT_EQ(err("input_analytics_save", {{"analytics", analytics_json("a1", "ghost")}}),
            "Database error: FOREIGN KEY constraint failed");
  json no_smoothness = analytics_json("a1", "ds");
  no_smoothness.erase("smoothness");
  // A floating point bucket, a missing field and a null count all fail while the arguments are
  // read, hence the shared message.
  for (const json& bad : {analytics_json("a1", "ds", {{"histogram", {2.0}}}), no_smoothness,
                          analytics_json("a1", "ds", {{"sampleCount", nullptr}})})
    EXPECT_THAT(err("input_analytics_save", {{"analytics", bad}}), HasSubstr("invalid args `analytics`"));

  // A text is parsed as a whole or not at all: a fraction, trailing characters, text that is not
  // JSON, and 9223372036854775808, one above the highest signed 64-bit value, each give no result.
  // Spaces around the values are accepted.
  for (const char* text : {"[1.5]", "[1] x", "nope", "[9223372036854775808]"})
    EXPECT_EQ(parse_histogram(text), std::nullopt) << text;
  EXPECT_EQ(parse_histogram(" [ 1 , -2 ] "), (std::vector<std::int64_t>{1, -2}));
  // Inserted directly, because saving writes the histogram itself and would not produce this text.
  // The columns left out here must not stop the row from being read.
  sql("INSERT INTO input_analytics (id, device_session_id, axis_name, histogram, sample_count) "
      "VALUES ('bad', 'ds', 'x', '[1] x', 7)");
  json bad = ok("input_analytics_get", {{"deviceSessionId", "ds"}})[0];
  // An unreadable histogram becomes an empty one and the rest of the row survives, whereas a
  // device id out of range fails its whole list.
  EXPECT_EQ(bad["histogram"], json::array());
  EXPECT_EQ(bad["sampleCount"], 7);
}

}  // namespace
}  // namespace session_store::testing
