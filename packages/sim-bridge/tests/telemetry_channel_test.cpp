/*
 * Checks how telemetry updates, told apart by their timestamps, reach receivers: a hub hands out
 * receivers of one channel until it is unsubscribed and then starts anew, and a receiver sees what
 * was sent after it subscribed, minus what overflowed.
 */
#include "sim_bridge/telemetry_channel.hpp"

#include <gtest/gtest.h>

namespace {

using namespace sim_bridge;
using namespace std::chrono_literals;
using Kind = TelemetryRecvError::Kind;

TelemetryUpdate update(std::uint64_t stamp) {
  TelemetryUpdate u;
  u.telemetry.timestamp_ms = stamp;
  return u;
}

TEST(TelemetryChannel, TwoSubscriptionsShareOneChannelUntilUnsubscribe) {
  TelemetryHub hub;
  EXPECT_EQ(hub.sender(), nullptr);
  auto a = hub.subscribe();
  auto b = hub.subscribe();
  auto sender = hub.sender();
  ASSERT_NE(sender, nullptr);
  sender->send(update(1));
  EXPECT_EQ(a.try_recv()->telemetry.timestamp_ms, 1u);
  EXPECT_EQ(b.try_recv()->telemetry.timestamp_ms, 1u);
  EXPECT_EQ(a.try_recv().error().kind, Kind::empty);

  hub.unsubscribe();
  // The local sender is dropped as well before the receivers are expected to be closed.
  sender.reset();
  EXPECT_TRUE(a.closed());
  EXPECT_EQ(b.recv(10ms).error().kind, Kind::closed);

  auto c = hub.subscribe();
  EXPECT_FALSE(c.closed());
  EXPECT_NE(hub.sender(), nullptr);
}

TEST(TelemetryChannel, ASlowReceiverSkipsTheOldestAndIsTold) {
  TelemetrySender sender;
  auto rx = sender.subscribe();
  // Stamps 0 to 4 overflow, so the receiver is told of 5 skipped and then reads stamp 5.
  for (std::uint64_t i = 0; i < kTelemetryChannelCapacity + 5; ++i) sender.send(update(i));
  auto lagged = rx.try_recv();
  ASSERT_FALSE(lagged);
  EXPECT_EQ(lagged.error().kind, Kind::lagged);
  EXPECT_EQ(lagged.error().skipped, 5u);
  EXPECT_EQ(rx.try_recv()->telemetry.timestamp_ms, 5u);
}

TEST(TelemetryChannel, MessagesSentBeforeSubscribingAreNotSeen) {
  TelemetrySender sender;
  sender.send(update(1));
  auto rx = sender.subscribe();
  EXPECT_EQ(rx.try_recv().error().kind, Kind::empty);
}

}  // namespace
