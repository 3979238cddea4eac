// The iRacing reader: connects to the telemetry page and its data-valid event, follows the
// rotating variable buffers and produces immutable snapshots.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "dashvane/iracing/var_data.hpp"
#include "dashvane/windows_util.hpp"
#include "platform/shm.hpp"

namespace dashvane::iracing {

// The clock of the silence test: the monotonic one, which a step of the wall clock (a time
// server's correction, the user setting the time mid-race) does not move.
using SilenceClock = std::function<std::chrono::steady_clock::time_point()>;

struct ClientOptions {
  // The pause between attempts and the time-out of each wait for data.
  std::chrono::milliseconds retry_interval{250};
  // Where the page has no event (Linux bridges publish the page alone), the reader polls at
  // this interval instead of waiting out each time-out.
  std::chrono::milliseconds poll_interval{2};
  // How long data may stop while the connected bit stays set.
  std::chrono::seconds silence_limit{30};
  // Tests replace it.
  SilenceClock clock = [] { return std::chrono::steady_clock::now(); };
  // Told once for each session text that cannot be read, with the reason; the last readable
  // document stays in use meanwhile.
  std::function<void(std::string_view reason)> on_unreadable_session;
};

// iRacing's variable buffers hold some kilobytes: a page that names a larger one is not
// iRacing's, and its buffer is not copied on every tick.
inline constexpr std::int32_t kMaxBufLen = 1 << 20;
// The session text is read from at most this many bytes of its field (iRacing's text takes some
// tens of kilobytes).
inline constexpr std::int32_t kMaxSessionInfoLen = 4 << 20;

// Why a connect did not give a client.
struct ConnectError {
  enum class Kind { VersionMismatch, Abandoned } kind;
  std::string message;
};

class IRacingClient {
 public:
  // Waits for the page, its event and the connected bit, retrying every retry interval, until
  // the limit ends the wait. A page of another version fails with
  // "iRacing SDK version mismatch: expected 2, received <ver>".
  static std::expected<IRacingClient, ConnectError> connect(const OpenLimit& limit, ClientOptions options = {});

  IRacingClient(IRacingClient&&) noexcept = default;
  IRacingClient& operator=(IRacingClient&&) noexcept = default;

  // The next new snapshot, or nothing once the simulator is not connected or has sent no new
  // tick for the silence limit (and when `stop` is requested). Waits in retry-interval rounds
  // for a new tick. A page whose header does not fit the mapping gives no snapshot for that
  // round. `gone`, when given, is asked after every round that brought nothing new: true ends
  // the connection as the silence limit does (the caller's own knowledge that the game quit).
  std::optional<std::shared_ptr<const IRacingSnapshot>> read_next(std::stop_token stop = {},
                                                                  const std::function<bool()>& gone = {});

  // One pass of read_next without its wait: a new snapshot, nothing new yet (or a header that
  // does not fit: no snapshot this pass), or the end of the connection.
  struct Poll {
    enum class Result { Snapshot, NothingNew, Ended } result;
    std::shared_ptr<const IRacingSnapshot> snapshot;
  };
  Poll poll();
  // The page as it stands: a snapshot of its latest tick, new or not (nothing new only when the
  // header does not fit or the session text cannot be read). read_next then reports only later
  // ticks.
  Poll current();

  // Waits for the data-valid event (or the time-out); without an event, one poll interval.
  void wait_for_data(std::chrono::milliseconds timeout) const {
    event_.wait(event_.times_out_only() ? std::min(timeout, options_.poll_interval) : timeout);
  }

  const std::shared_ptr<const VarTable>& vars() const { return vars_; }
  // Whether the page is still published: iRacing removes it as it quits.
  bool published() const { return mapping_.published(); }
  std::int32_t last_tick() const { return last_tick_; }

 private:
  IRacingClient(MappedView mapping, platform::shm::Event event, ClientOptions options);

  Poll::Result pass(std::shared_ptr<const IRacingSnapshot>& out);
  bool connected_bit() const;
  bool silent_too_long() const;
  void rebuild_vars(std::int32_t buf_len);
  std::shared_ptr<const SessionDoc> session_document();

  std::int32_t cached_session_update_ = 0;
  std::shared_ptr<const SessionDoc> cached_session_doc_;
  // The last text that could not be read: it is not parsed again until it changes.
  std::optional<std::string> rejected_session_text_;
  MappedView mapping_;
  platform::shm::Event event_;
  std::shared_ptr<const VarTable> vars_ = std::make_shared<const VarTable>();
  std::int32_t last_buf_len_ = -1;
  std::int32_t last_tick_ = INT32_MAX;
  std::optional<std::chrono::steady_clock::time_point> last_data_time_;
  ClientOptions options_;
};

// The variable table of a page (exposed for tests): every header that lies inside the view,
// with a known type and elements that fit `buf_len` bytes; a later name replaces an earlier one.
VarTable build_var_table(const MappedView& view, std::int32_t buf_len);

}  // namespace dashvane::iracing
