// An adapter's telemetry broadcast: a bounded channel (capacity 128) whose receivers each see
// every message sent after they subscribed; a receiver that falls behind by more than the
// capacity skips the oldest messages and is told how many. When the last sender goes the
// receivers see the channel closed once they have read what is left.
#pragma once

#include "sim_bridge/types.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>

namespace sim_bridge {

inline constexpr std::size_t kTelemetryChannelCapacity = 128;

struct TelemetryRecvError {
  enum class Kind { empty, closed, lagged } kind;
  std::uint64_t skipped = 0;  // for lagged
};

namespace detail {
struct TelemetryChannelState;
}

class TelemetryReceiver {
 public:
  explicit TelemetryReceiver(std::shared_ptr<detail::TelemetryChannelState> state);
  // Waits up to `wait` for the next message.
  std::expected<TelemetryUpdate, TelemetryRecvError> recv(std::chrono::milliseconds wait);
  std::expected<TelemetryUpdate, TelemetryRecvError> try_recv() { return recv(std::chrono::milliseconds(0)); }
  bool closed() const;

 private:
  std::shared_ptr<detail::TelemetryChannelState> state_;
  std::uint64_t next_ = 0;  // sequence number of the next message to read
};

class TelemetrySender {
 public:
  explicit TelemetrySender(std::size_t capacity = kTelemetryChannelCapacity);
  ~TelemetrySender();  // closes the channel
  TelemetrySender(const TelemetrySender&) = delete;
  TelemetrySender& operator=(const TelemetrySender&) = delete;

  void send(TelemetryUpdate update);
  TelemetryReceiver subscribe() const;

 private:
  std::shared_ptr<detail::TelemetryChannelState> state_;
};

// The subscribe/unsubscribe pair every adapter offers: the channel is made on the first
// subscription and dropped (closing its receivers) on unsubscribe.
class TelemetryHub {
 public:
  TelemetryReceiver subscribe();
  void unsubscribe();
  // The current sender, or null when nobody subscribed.
  std::shared_ptr<TelemetrySender> sender() const;

 private:
  mutable std::mutex mutex_;  // guards sender_
  std::shared_ptr<TelemetrySender> sender_;
};

}  // namespace sim_bridge
