/*
 * Broadcasts telemetry updates through a bounded queue shared by a sender and its receivers. Each
 * receiver keeps its own place as a sequence number, so a slow one loses old messages and is told
 * how many, without holding up the sender. The hub makes the sender at the first subscription and
 * lets go of it on unsubscribe.
 */
#include "sim_bridge/telemetry_channel.hpp"

namespace sim_bridge {

namespace detail {

struct TelemetryChannelState {
  explicit TelemetryChannelState(std::size_t cap) : capacity(cap) {}
  const std::size_t capacity;
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::deque<TelemetryUpdate> messages;  // the newest `capacity` messages
  std::uint64_t first_seq = 0;           // sequence number of messages.front()
  bool closed = false;
};

}  // namespace detail

TelemetryReceiver::TelemetryReceiver(std::shared_ptr<detail::TelemetryChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  // Starts just past the newest message, so a receiver gets only what is sent after it subscribed.
  next_ = state_->first_seq + state_->messages.size();
}

std::expected<TelemetryUpdate, TelemetryRecvError> TelemetryReceiver::recv(std::chrono::milliseconds wait) {
  std::unique_lock lock(state_->mutex);
  auto end_seq = [&] { return state_->first_seq + state_->messages.size(); };
  state_->changed.wait_for(lock, wait, [&] { return next_ < end_seq() || state_->closed; });
  // With next_ at 3 and first_seq at 5, this reports 2 skipped and moves to 5; the next call reads
  // on from there.
  if (next_ < state_->first_seq) {
    auto skipped = state_->first_seq - next_;
    next_ = state_->first_seq;
    return std::unexpected(TelemetryRecvError{TelemetryRecvError::Kind::lagged, skipped});
  }
  if (next_ < end_seq()) return state_->messages[static_cast<std::size_t>(next_++ - state_->first_seq)];
  // Comes after the read above, so messages still queued at closing are delivered first.
  if (state_->closed) return std::unexpected(TelemetryRecvError{TelemetryRecvError::Kind::closed});
  return std::unexpected(TelemetryRecvError{TelemetryRecvError::Kind::empty});
}

bool TelemetryReceiver::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

TelemetrySender::TelemetrySender(std::size_t capacity)
    : state_(std::make_shared<detail::TelemetryChannelState>(capacity == 0 ? 1 : capacity)) {}

TelemetrySender::~TelemetrySender() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->changed.notify_all();
}

void TelemetrySender::send(TelemetryUpdate update) {
  {
    std::lock_guard lock(state_->mutex);
    state_->messages.push_back(std::move(update));
    while (state_->messages.size() > state_->capacity) {
      state_->messages.pop_front();
      ++state_->first_seq;
    }
  }
  state_->changed.notify_all();
}

TelemetryReceiver TelemetrySender::subscribe() const { return TelemetryReceiver(state_); }

TelemetryReceiver TelemetryHub::subscribe() {
  std::lock_guard lock(mutex_);
  if (!sender_) sender_ = std::make_shared<TelemetrySender>();
  return sender_->subscribe();
}

void TelemetryHub::unsubscribe() {
  // Declared outside the locked block so that the sender, if this is its last owner, is destroyed
  // after mutex_ is released.
  std::shared_ptr<TelemetrySender> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::move(sender_);
  }
}

std::shared_ptr<TelemetrySender> TelemetryHub::sender() const {
  std::lock_guard lock(mutex_);
  return sender_;
}

}  // namespace sim_bridge
