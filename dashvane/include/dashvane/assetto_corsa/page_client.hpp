// The connected reader of Assetto Corsa's pages: it opens the three mappings, checks the layout
// version, keeps the physics and graphics mappings open and refreshes their records whenever
// the game publishes a new packet.
#pragma once

#include "dashvane/assetto_corsa/pages.hpp"
#include "dashvane/windows_util.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace dashvane::assetto_corsa {

// Every page open is retried this often while the game has not published the page.
inline constexpr std::chrono::milliseconds kOpenRetry{250};
// The wait for a session (status other than off) re-reads the status this often.
inline constexpr std::chrono::milliseconds kStatusRetry{100};
// The wait for a new packet polls this often.
inline constexpr std::chrono::milliseconds kPacketPoll{2};

// Why a connect ended without a client.
struct AcConnectError {
  enum class Kind {
    limit,   // the limit (deadline or stop) ended the wait first
    reader,  // the pages cannot be read: wrong layout version, or a page too small
  };
  Kind kind = Kind::reader;
  std::string message;
};

enum class AcWaitOutcome {
  snapshot,    // a new packet: the records were refreshed
  status_off,  // the game's status is off: nothing was read
  limit,       // no new packet before the deadline, or stop was requested
};

struct AcUpdate {
  AcWaitOutcome outcome = AcWaitOutcome::limit;
  AcPageSnapshot snapshot;  // the refreshed records, for `snapshot`
};

// The current records and the two mappings they are refreshed from. The static mapping is
// only read at connect. Dropping the client unmaps physics, then graphics.
class AcPageClient {
 public:
  const AcPageSnapshot& snapshot() const { return records_; }
  // Whether the physics and graphics pages are still published: the game removes them as it quits.
  bool published() const { return physics_.published() && graphics_.published(); }

 private:
  friend std::expected<AcPageClient, AcConnectError> ac_pages_connect(const OpenLimit& limit);
  friend AcUpdate ac_pages_wait_update(AcPageClient& client, const OpenLimit& limit);

  AcPageClient(MappedView physics, MappedView graphics, AcPageSnapshot records)
      : records_(std::move(records)), graphics_(std::move(graphics)), physics_(std::move(physics)) {}

  // Members go in reverse order: physics is unmapped first, then graphics.
  AcPageSnapshot records_;
  MappedView graphics_;
  MappedView physics_;
};

// Opens the graphics page, waits for a session, opens physics and static, checks the version
// and reads all three pages. Waits for as long as `limit` allows; whatever was opened is closed
// again when it fails.
std::expected<AcPageClient, AcConnectError> ac_pages_connect(const OpenLimit& limit);

// Waits for the next physics or graphics packet and refreshes the records it changed.
AcUpdate ac_pages_wait_update(AcPageClient& client, const OpenLimit& limit);

}  // namespace dashvane::assetto_corsa
