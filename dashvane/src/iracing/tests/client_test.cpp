/*
 * Runs the client against a synthetic page and checks when it connects, which ticks it reports and
 * which page contents it refuses. A typical test builds the page, gives it a session text,
 * connects and polls once before it publishes what it expects to see. That first poll matters: the
 * tick it finds becomes the starting point and isn't reported. The session text matters too,
 * because no snapshot is given until one has been readable. Client and page meet only through the
 * published names, so no test hands the page to the client.
 */
#include "dashvane/iracing/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "dashvane/iracing/layout.hpp"
#include "page_fixture.hpp"
#include "platform/shm_testing.hpp"

namespace dashvane::iracing {
namespace {

using namespace std::chrono_literals;
using testing::FixtureVar;
using testing::PageFixture;
using Result = IRacingClient::Poll::Result;
namespace L = layout;

// The smallest text these tests need: one readable value, "Spa", which later texts replace with
// "Monza" to show which of the two is in use.
constexpr const char* kYaml = "WeekendInfo:\n TrackDisplayName: Spa\n";

// The order counts: the tests that damage variable headers reach Speed as the first and Gear as
// the second. The values take 24 bytes, rounded up by the fixture to a buffer of 32.
std::vector<FixtureVar> small_vars() {
  return {{"Speed", VarType::Float, 1, "m/s"}, {"Gear", VarType::Int, 1, ""}, {"CarIdxLap", VarType::Int, 4, ""}};
}

// The deadline is fixed at the call, so every connect needs a fresh one.
OpenLimit within(std::chrono::milliseconds limit) { return OpenLimit{{}, std::chrono::steady_clock::now() + limit}; }

ClientOptions fast_options() {
  ClientOptions options;
  options.retry_interval = 10ms;
  return options;
}

// The page parameter is unused and only makes callers have a page before they connect. Failure
// throws because gtest's fatal assertions can be used only in functions that return void.
IRacingClient connect_to(PageFixture&, ClientOptions options = fast_options()) {
  auto client = IRacingClient::connect(within(2s), std::move(options));
  if (!client) throw std::runtime_error(client.error().message);
  return std::move(*client);
}

class IRacingClientTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so each gets its own folder. As a member it
  // also outlives the pages local to a test body, whose destructors remove their names from it.
  platform::shm::ScopedFolder folder_;
};

TEST_F(IRacingClientTest, ConnectEndsAtTheLimitWhileIRacingIsAbsent) {
  // Read before the deadline is computed, so the elapsed time can't fall short of 60 ms just
  // through the order of the two clock readings.
  auto start = std::chrono::steady_clock::now();
  auto client = IRacingClient::connect(within(60ms), fast_options());
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().kind, ConnectError::Kind::Abandoned);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
}

TEST_F(IRacingClientTest, ConnectWaitsForThePageAndTheConnectedBit) {
  // Taken before the simulator starts: its pauses add up to 70 ms after this, however late the
  // connect below is scheduled.
  const auto start = std::chrono::steady_clock::now();
  // Declared before the thread, so it is destroyed after it: if an assertion returns early, the
  // jthread still joins before the page goes.
  std::unique_ptr<PageFixture> page;
  std::jthread simulator([&] {
    std::this_thread::sleep_for(30ms);
    // Published disconnected: connected only once set so, 40 ms on.
    page = std::make_unique<PageFixture>(small_vars(), 3, 256 * 1024, true, false);
    std::this_thread::sleep_for(40ms);
    page->set_connected(true);
  });
  // Five seconds is only a ceiling for slow machines; the connect should end soon after the bit is
  // set.
  auto client = IRacingClient::connect(within(5s), fast_options());
  ASSERT_TRUE(client.has_value()) << client.error().message;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 70ms);
  simulator.join();
}

TEST_F(IRacingClientTest, ConnectRefusesAnotherVersion) {
  PageFixture page(small_vars());
  // The page is otherwise complete and connected, so the version alone can stop the client. The
  // error must name it rather than be Abandoned, which is what running out of time gives.
  page.write_header_i32(L::kVer, 1);
  auto client = IRacingClient::connect(within(1s), fast_options());
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().kind, ConnectError::Kind::VersionMismatch);
  EXPECT_EQ(client.error().message, "iRacing SDK version mismatch: expected 2, received 1");
}

TEST_F(IRacingClientTest, PageWithoutItsEventIsPolled) {
  PageFixture page(small_vars(), 3, 4096, /*with_event=*/false);
  page.set_session_yaml(kYaml);
  auto client = connect_to(page);
  page.publish();
  EXPECT_EQ(client.poll().result, Result::NothingNew);  // the tick present at connect
  // 12.5 has an exact float form, so the equality check below needs no tolerance.
  page.set("Speed", 12.5);
  page.publish();
  // Nothing signals here, so the client has to find tick 2 by looking again itself.
  auto snapshot = client.read_next();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(read_var_f32(**snapshot, "Speed"), 12.5f);
}

TEST_F(IRacingClientTest, OnlyTicksNewerThanTheLastAreReported) {
  PageFixture page(small_vars());
  page.set_session_yaml(kYaml);
  page.publish();
  auto client = connect_to(page);
  EXPECT_EQ(client.poll().result, Result::NothingNew);
  // The starting tick is recorded even though it gave no snapshot.
  EXPECT_EQ(client.last_tick(), 1);
  EXPECT_EQ(client.poll().result, Result::NothingNew);

  page.set("Gear", 3);
  page.publish();
  auto next = client.poll();
  ASSERT_EQ(next.result, Result::Snapshot);
  EXPECT_EQ(read_var_i32(*next.snapshot, "Gear"), 3);
  EXPECT_EQ(client.poll().result, Result::NothingNew);  // same tick again

  // Counters restarted below the last tick: followed down, then the next tick is reported.
  page.publish_into(0, 0);
  page.publish_into(1, 0);
  page.publish_into(2, 0);
  EXPECT_EQ(client.poll().result, Result::NothingNew);
  // Tick 1 is lower than the 2 reported earlier; it counts as new only because the poll before
  // brought the client's mark down to 0.
  page.publish_into(1, 1);
  EXPECT_EQ(client.poll().result, Result::Snapshot);
}

TEST_F(IRacingClientTest, LatestBufferIsTheGreatestTickFirstOnTies) {
  // Each tick goes into the buffer of its position, which also holds that position as Gear. With
  // 10, 12, 12 buffers 1 and 2 tie and the earlier one wins; with a count of 1, the 50 and 60
  // behind it are ignored. A count of -5 is treated like 1.
  struct Case {
    std::int32_t num_buf;
    std::vector<std::int32_t> ticks;
    std::int32_t expected_gear;  // the buffer index written into "Gear"
  } cases[] = {
      {3, {10, 12, 12}, 1},
      {1, {10, 50, 60}, 0},    // one buffer: always the first
      {100, {5, 6, 7, 9}, 3},  // more than four: clamped to the four that exist
      {-5, {10, 50, 60}, 0},
  };
  PageFixture page(small_vars(), 4);
  page.set_session_yaml(kYaml);
  for (const auto& c : cases) {
    page.write_header_i32(L::kNumBuf, c.num_buf);
    auto client = connect_to(page);
    // Clears the ticks of the previous case. Without this the second case would start at the 10
    // left in buffer 0, and publishing 10 there again would not be new.
    for (std::int32_t i = 0; i < 4; ++i) page.publish_into(i, 0);
    EXPECT_EQ(client.poll().result, Result::NothingNew);
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      page.set("Gear", static_cast<double>(i));
      page.publish_into(static_cast<std::int32_t>(i), c.ticks[i]);
    }
    auto next = client.poll();
    ASSERT_EQ(next.result, Result::Snapshot) << c.num_buf;
    EXPECT_EQ(read_var_i32(*next.snapshot, "Gear"), c.expected_gear) << c.num_buf;
  }
}

TEST_F(IRacingClientTest, SessionTextIsParsedOnlyWhenItsCounterChanges) {
  PageFixture page(small_vars());
  page.set_session_yaml(kYaml);
  auto client = connect_to(page);
  client.poll();
  page.publish();
  auto first = client.poll();
  page.publish();
  auto second = client.poll();
  ASSERT_EQ(first.result, Result::Snapshot);
  ASSERT_EQ(second.result, Result::Snapshot);
  EXPECT_EQ(first.snapshot->session_info, second.snapshot->session_info);

  // A new text under the same counter is not looked at.
  page.overwrite_session_text("WeekendInfo:\n TrackDisplayName: Monza\n");
  page.publish();
  EXPECT_EQ(client.poll().snapshot->session()["WeekendInfo"]["TrackDisplayName"].text(), "Spa");

  // The page already held this text; what changes is the counter, from 1 to 2, and that alone
  // makes the client read it.
  page.set_session_yaml("WeekendInfo:\n TrackDisplayName: Monza\n");
  page.publish();
  auto third = client.poll();
  ASSERT_EQ(third.result, Result::Snapshot);
  EXPECT_NE(third.snapshot->session_info, first.snapshot->session_info);
  EXPECT_EQ(third.snapshot->session()["WeekendInfo"]["TrackDisplayName"].text(), "Monza");
}

// A text that cannot be read: no snapshot before the first readable one; after it, the last
// readable document stays in use. Each unreadable text is reported once and not parsed again
// until it changes.
TEST_F(IRacingClientTest, AnUnreadableSessionTextKeepsTheLastReadableOne) {
  PageFixture page(small_vars());
  // The length is given because the literal starts with a zero byte, at which a plain C string
  // would end. The text is one zero and twelve characters, and the client takes it as empty.
  page.set_session_yaml(std::string("\0WeekendInfo:", 13));
  std::vector<std::string> reasons;
  ClientOptions options = fast_options();
  // `reasons` is captured by reference and declared before the client, so it outlives the
  // callback's holder.
  options.on_unreadable_session = [&](std::string_view reason) { reasons.emplace_back(reason); };
  auto client = connect_to(page, options);
  client.poll();
  page.publish();
  // Tick 1 is new, yet without a readable document it can't become a snapshot. This is the second
  // poll on the same text, which must add no second report.
  EXPECT_EQ(client.poll().result, Result::NothingNew);
  page.set_session_yaml(kYaml);
  page.publish();
  auto first = client.poll();
  ASSERT_EQ(first.result, Result::Snapshot);

  // TrackID is indented deeper than TrackDisplayName, which already has a value. Three ticks
  // follow under this one counter, so a client that parsed it on every tick would report it three
  // times.
  page.set_session_yaml("WeekendInfo:\n TrackDisplayName: Monza\n  TrackID: 1\n");
  for (int tick = 0; tick < 3; ++tick) {
    page.publish();
    auto next = client.poll();
    ASSERT_EQ(next.result, Result::Snapshot);
    EXPECT_EQ(next.snapshot->session_info, first.snapshot->session_info);
  }
  ASSERT_EQ(reasons.size(), 2u) << "once for the empty text, once for the unreadable one";
  EXPECT_EQ(reasons[0], "no YAML document");
  EXPECT_TRUE(reasons[1].starts_with("invalid YAML: ")) << reasons[1];

  page.set_session_yaml("WeekendInfo:\n TrackDisplayName: Monza\n");
  page.publish();
  auto mended = client.poll();
  ASSERT_EQ(mended.result, Result::Snapshot);
  EXPECT_EQ(mended.snapshot->session()["WeekendInfo"]["TrackDisplayName"].text(), "Monza");
}

// A session field longer than any text of iRacing's is read only up to the cap: whatever stands
// past it (here what would make the text unreadable) is never read.
TEST_F(IRacingClientTest, TheSessionTextIsReadUpToItsCap) {
  // The field is larger than the cap, so the fixture doesn't cut the text itself and the cap is
  // what ends the reading.
  const std::size_t field = static_cast<std::size_t>(kMaxSessionInfoLen) + 4096;
  PageFixture page(small_vars(), 3, field);
  std::string text = std::string(kYaml) + "Padding: ";
  // Fills the text to 16 bytes past the cap. The cut then falls inside the run of x, which leaves
  // a valid Padding value, and the bad line starts beyond it.
  text.append(static_cast<std::size_t>(kMaxSessionInfoLen) - text.size() + 16, 'x');
  text += "\n Unreadable: 1\n";  // a key under a text
  page.set_session_yaml(text);
  auto client = connect_to(page);
  client.poll();
  page.publish();
  auto next = client.poll();
  ASSERT_EQ(next.result, Result::Snapshot);
  EXPECT_TRUE(next.snapshot->session()["WeekendInfo"]["TrackDisplayName"].text() == "Spa");
}

// A page that names a buffer of a gigabyte: it is refused, not copied on every tick.
TEST_F(IRacingClientTest, AHugeBufferIsRefused) {
  PageFixture page(small_vars(), 1);
  page.set_session_yaml(kYaml);
  constexpr std::int32_t kGiB = 1 << 30;
  // The file really grows to hold the gigabyte. Otherwise the buffer would reach past the page and
  // be refused for that, and the limit on its length would go untested.
  std::filesystem::resize_file(platform::shm::path_for(L::kMemMapName).value(), std::uint64_t{kGiB} + page.page_size());
  // Only the header claims the new length; publish() still copies the fixture's own small buffer.
  page.write_header_i32(L::kBufLen, kGiB);
  auto client = connect_to(page);
  client.poll();
  page.publish();
  EXPECT_EQ(client.poll().result, Result::NothingNew);
  // The limit itself is still allowed, and the same client recovers as soon as the length is
  // within it.
  page.write_header_i32(L::kBufLen, kMaxBufLen);
  page.publish();
  auto bounded = client.poll();
  ASSERT_EQ(bounded.result, Result::Snapshot);
  EXPECT_EQ(bounded.snapshot->data.size(), static_cast<std::size_t>(kMaxBufLen));
}

TEST_F(IRacingClientTest, ConnectionEndsWhenTheBitClearsOrDataStops) {
  PageFixture page(small_vars());
  page.set_session_yaml(kYaml);
  // Time stands still unless the test moves it, so the limit of 30 s is checked without waiting.
  std::atomic<std::int64_t> now_s{1'000'000};
  ClientOptions options = fast_options();
  options.clock = [&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now_s.load())); };

  {
    auto client = connect_to(page, options);
    client.poll();
    page.publish();
    ASSERT_EQ(client.poll().result, Result::Snapshot);
    // 29 s after the last new tick the connection still holds; one more second makes 30 and ends
    // it, although the connected bit is still set.
    now_s += 29;
    EXPECT_EQ(client.poll().result, Result::NothingNew);
    now_s += 1;
    EXPECT_EQ(client.poll().result, Result::Ended);
    EXPECT_EQ(client.read_next(), std::nullopt);
  }
  {
    // The clock isn't moved in this block, so only the cleared bit can end the connection.
    auto client = connect_to(page, options);
    page.set_connected(false);
    EXPECT_EQ(client.read_next(), std::nullopt);
  }
}

TEST_F(IRacingClientTest, VariablesOfUnknownTypeOrOutsideTheBufferAreDropped) {
  PageFixture page(small_vars());
  page.set_session_yaml(kYaml);
  std::uint64_t headers = static_cast<std::uint64_t>(page.read_header_i32(L::kVarHeaderOffset));
  page.write_header_i32(headers + L::kVarType, 7);                                         // Speed
  // With a buffer of 32 bytes the offset becomes 30: it starts inside, but the four bytes of an
  // Int would end at 34.
  page.write_header_i32(headers + L::kVarHeaderSize + L::kVarOffset, page.buf_len() - 2);  // Gear
  auto client = connect_to(page);
  client.poll();
  page.publish();
  auto next = client.poll();
  ASSERT_EQ(next.result, Result::Snapshot);
  EXPECT_FALSE(next.snapshot->vars->contains("Speed"));
  EXPECT_FALSE(next.snapshot->vars->contains("Gear"));
  EXPECT_TRUE(next.snapshot->vars->contains("CarIdxLap"));
  EXPECT_EQ(read_var_f32(*next.snapshot, "Speed"), std::nullopt);
}

// Hostile headers: every case must give no snapshot for the pass (or a smaller table), never
// a read outside the page or an allocation larger than it.
TEST_F(IRacingClientTest, HostileHeadersGiveNoSnapshotAndNoOutOfBoundsRead) {
  // Faults in the variable table leave a snapshot with fewer variables, while those in the buffer
  // or session fields stop it. Values just under INT32_MAX test the sums: INT32_MAX - 8 plus a
  // length of 32 no longer fits in 32 bits.
  struct Case {
    const char* what;
    std::uint64_t field;  // a header field, or a descriptor field when >= kVarBuf
    std::int32_t value;
    bool snapshot;
  } cases[] = {
      {"buffer length past the page", L::kBufLen, INT32_MAX, false},
      {"negative buffer length", L::kBufLen, -16, false},
      {"buffer offset past the page", L::kVarBuf + L::kBufOffset, INT32_MAX - 8, false},
      {"negative buffer offset", L::kVarBuf + L::kBufOffset, -64, false},
      {"session text past the page", L::kSessionInfoOffset, INT32_MAX, false},
      {"session length past the page", L::kSessionInfoLen, INT32_MAX, false},
      {"negative session length", L::kSessionInfoLen, -1, false},
      {"variable count far too large", L::kNumVars, INT32_MAX, true},
      {"negative variable count", L::kNumVars, -1, true},
      {"variable headers past the page", L::kVarHeaderOffset, INT32_MAX - 100, true},
  };
  for (const auto& c : cases) {
    // A new page for each case keeps one broken field from reaching the next. With a single
    // buffer, the damaged first descriptor is the one that has to be used.
    PageFixture page(small_vars(), 1);
    page.set_session_yaml(kYaml);
    page.write_header_i32(c.field, c.value);
    // Connecting must work in every case, because none of them touches version or status; the
    // refusal shows only when polling.
    auto client = connect_to(page);
    client.poll();
    page.publish();
    auto next = client.poll();
    EXPECT_EQ(next.result == Result::Snapshot, c.snapshot) << c.what;
    if (next.snapshot) {
      EXPECT_LE(next.snapshot->data.size(), page.page_size()) << c.what;
    }
  }
}

}  // namespace
}  // namespace dashvane::iracing
