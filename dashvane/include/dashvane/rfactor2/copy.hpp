// Consistent copies of the rFactor 2 plug-in's buffers.
//
// The plug-in advances a buffer's `begin` version before it writes the buffer and its `end`
// version after. A copy is consistent when `end`, read before the bytes are copied, equals
// `begin`, read after: then no write began or was under way while the copy was taken. (Testing
// the pair inside the copy is not enough: the header is copied first, so a write that starts
// while the rest is being copied would pass unnoticed.)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dashvane/rfactor2/pages.hpp"

namespace dashvane {

inline constexpr const char* kRf2TornCopy = "Page was in the process of being written";
inline constexpr const char* kRf2CutShort = "Page was cut short while it was read";

// A torn copy is retried a few times with a short pause, never for ever: a plug-in that stops
// in the middle of a write must not keep the reader (and the lock it holds) busy.
struct Rf2CopyPolicy {
  int attempts = 4;
  std::chrono::microseconds pause{250};
};

struct Rf2Copy {
  std::vector<std::byte> bytes;  // exactly the requested size
  std::uint32_t version = 0;
};

// The version pair as it stands in the mapped buffer now; none for a buffer shorter than it.
struct Rf2VersionPair {
  std::uint32_t begin = 0, end = 0;
  friend bool operator==(const Rf2VersionPair&, const Rf2VersionPair&) = default;
};
std::optional<Rf2VersionPair> rf2_read_versions(std::span<const std::byte> mapped);

// One consistent copy of the first `size` bytes of a mapped buffer. Fails with a text when the
// mapping is shorter than `size` (nothing past the mapping is read), when the plug-in cut its
// file short under the copy (kRf2CutShort) or when every attempt of the policy found the
// plug-in writing (kRf2TornCopy).
std::expected<Rf2Copy, std::string> rf2_consistent_copy(std::span<const std::byte> mapped, std::size_t size,
                                                        const Rf2CopyPolicy& policy = {});

template <class Page>
using Rf2PageResult = std::expected<std::shared_ptr<const Page>, std::string>;

// The rf2_copy_page family: one consistent copy of the buffer, converted into its record.
Rf2PageResult<Rf2TelemetryPage> rf2_read_telemetry_page(std::span<const std::byte> mapped,
                                                        const Rf2CopyPolicy& policy = {});
Rf2PageResult<Rf2ScoringPage> rf2_read_scoring_page(std::span<const std::byte> mapped,
                                                    const Rf2CopyPolicy& policy = {});
Rf2PageResult<Rf2RulesPage> rf2_read_rules_page(std::span<const std::byte> mapped, const Rf2CopyPolicy& policy = {});
Rf2PageResult<Rf2VersionPage> rf2_read_multi_rules_header(std::span<const std::byte> mapped,
                                                          const Rf2CopyPolicy& policy = {});
Rf2PageResult<Rf2ForceFeedbackPage> rf2_read_force_feedback(std::span<const std::byte> mapped,
                                                            const Rf2CopyPolicy& policy = {});
Rf2PageResult<Rf2VersionPage> rf2_read_version_pair(std::span<const std::byte> mapped,
                                                    const Rf2CopyPolicy& policy = {});
Rf2PageResult<Rf2ExtendedPage> rf2_read_extended_page(std::span<const std::byte> mapped,
                                                      const Rf2CopyPolicy& policy = {});

}  // namespace dashvane
