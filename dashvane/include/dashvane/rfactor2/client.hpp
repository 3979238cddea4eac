// The reader of the rFactor 2 shared-memory-map plug-in: its eight buffers, mapped read-only,
// and the latest record of each, made only from consistent copies.
#pragma once

#include <algorithm>

#include <array>
#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dashvane/rfactor2/copy.hpp"
#include "dashvane/rfactor2/layout.hpp"
#include "dashvane/rfactor2/pages.hpp"
#include "dashvane/windows_util.hpp"

namespace dashvane {

struct Rf2ClientConfig {
  bool global = false;                // "Global\" before the name
  std::optional<std::string> suffix;  // after the closing "$"
};

// "$rFactor2SMMP_<buffer>$", with the configuration's prefix and suffix.
std::string rf2_mapping_name(std::string_view buffer_name, const Rf2ClientConfig& config = {});

// Opens one buffer, retrying every `retry_interval` until it exists or the limit ends the wait.
std::optional<MappedView> rf2_open_buffer(std::string_view buffer_name, const Rf2ClientConfig& config,
                                          std::chrono::milliseconds retry_interval, const OpenLimit& limit);

// Only one task at a time uses a client (connect, then the updater under its write lock).
class Rf2Client {
 public:
  Rf2Client(std::vector<MappedView> views, Rf2PageSnapshot pages);

  const Rf2PageSnapshot& pages() const { return pages_; }
  // Whether every buffer is still published: the plug-in removes them when the game quits.
  bool published() const {
    return std::all_of(views_.begin(), views_.end(), [](const MappedView& v) { return v.published(); });
  }

 private:
  friend std::optional<Rf2PageSnapshot> rf2_refresh_pages(Rf2Client& client, const Rf2CopyPolicy& policy);
  std::span<const std::byte> buffer(rf2_layout::Buffer b) const {
    return views_[static_cast<std::size_t>(b)].mapped_bytes();
  }

  std::vector<MappedView> views_;  // one per buffer, in buffer order
  Rf2PageSnapshot pages_;
  // Each buffer's version pair as the last check found it (none: too short to hold one).
  std::array<std::optional<Rf2VersionPair>, rf2_layout::kBufferCount> seen_;
};

struct Rf2OpenError {
  enum class Reason {
    missing,     // a buffer did not appear before the limit (no simulator, or no plug-in)
    unreadable,  // every buffer is there, but one gave no consistent copy before the limit
  };
  Reason reason = Reason::missing;
  std::string message;
};

// Opens the eight buffers in order, then takes one consistent copy of each. Torn or short
// buffers are retried with a short pause until the limit; the views opened so far are closed
// when it ends the attempt.
std::expected<Rf2Client, Rf2OpenError> rf2_open_client(const Rf2ClientConfig& config,
                                                       std::chrono::milliseconds retry_interval,
                                                       const OpenLimit& limit);

// One check of the buffers. A buffer moved when its version pair is not the one the last check
// found, or when the pair is whole and names a record newer than the one held. When at least one
// versioned buffer moved, its record is replaced by a new consistent copy (a buffer that gives
// none keeps its previous record), the ForceFeedback buffer is read again and the current
// records are returned; otherwise nothing is copied and nothing returned. A pair that stands
// still is silence, whatever it says: a plug-in that died in the middle of a write leaves its
// pair torn for good.
std::optional<Rf2PageSnapshot> rf2_refresh_pages(Rf2Client& client, const Rf2CopyPolicy& policy = {});

}  // namespace dashvane
