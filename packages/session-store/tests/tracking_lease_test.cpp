// The tracking lease: one page client records at a time; one that has gone stops renewing and
// loses it to the next.
#include "store_fixture.hpp"

#include "session_store/tracking_lease.hpp"

#include <gmock/gmock.h>

namespace session_store::testing {
namespace {

using namespace std::chrono_literals;

TEST(TrackingLease, OneHolderAtATimeUntilItStopsRenewing) {
  // The lease reads this variable through the lambda below, which captures it by reference, so
  // assigning to it moves the lease's time and the test never sleeps.
  TrackingLease::Clock::time_point now{};
  TrackingLease lease(5s, [&] { return now; });
  struct Step {
    std::chrono::milliseconds at;
    const char* holder;
    bool granted;
    const char* why;
  };
  // One lease runs through all the rows, so their order matters: each outcome depends on the
  // claims before it. The renewal at 1000 ms plus 5 s gives 6000 ms, which is why 5999 is refused
  // and 6000, the exact limit, is granted.
  const Step steps[] = {
      {0ms, "window", true, "a free lease"},
      {10ms, "tab", false, "held and fresh"},
      {1000ms, "window", true, "renewed by its holder"},
      {5999ms, "tab", false, "renewed at 1 s: still held just under its time to live later"},
      {6000ms, "tab", true, "not renewed for its time to live: the holder has gone"},
      {6500ms, "window", false, "the old holder is one of the others now"},
  };
  for (const auto& s : steps) {
    // Each `at` counts from the clock's epoch, not from the row before.
    now = TrackingLease::Clock::time_point{} + s.at;
    EXPECT_EQ(lease.claim(s.holder), s.granted) << s.why;
  }
  lease.release("window");  // not the holder: nothing changes
  // The time still stands at 6500 ms and "tab" claimed at 6000, so this refusal shows that the
  // stray release left the holder in place.
  EXPECT_FALSE(lease.claim("window"));
  lease.release("tab");
  EXPECT_TRUE(lease.claim("window")) << "released: free at once";
}

class TrackingLeaseCommands : public StoreTest {};

TEST_F(TrackingLeaseCommands, ClaimAndReleaseAnswerWithoutOpeningTheStore) {
  EXPECT_EQ(ok("session_tracking_claim", {{"holder", "page-a"}}), (json{{"granted", true}, {"ttlMs", 5000}}));
  EXPECT_EQ(ok("session_tracking_claim", {{"holder", "page-b"}}), (json{{"granted", false}, {"ttlMs", 5000}}));
  EXPECT_EQ(ok("session_tracking_release", {{"holder", "page-a"}}), nullptr);
  EXPECT_EQ(ok("session_tracking_claim", {{"holder", "page-b"}})["granted"], true);
  // A missing key and a value of the wrong type fail with different texts, so both are tested.
  EXPECT_EQ(err("session_tracking_claim", json::object()),
            "invalid args `holder` for command `session_tracking_claim`: command session_tracking_claim missing "
            "required key holder");
  EXPECT_THAT(err("session_tracking_release", {{"holder", 7}}), ::testing::HasSubstr("invalid type: integer `7`"));
  // This has to come last, after accepted, refused and malformed calls alike, to show that none of
  // them created the file.
  EXPECT_FALSE(std::filesystem::exists(db_file()));
}

}  // namespace
}  // namespace session_store::testing
