#include "dashvane/rfactor2/copy.hpp"

#include <atomic>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "dashvane/rfactor2/layout.hpp"
#include "platform/shm.hpp"
#include "shell/try.hpp"

namespace dashvane {
namespace {

namespace L = rf2_layout;

// The plug-in writes the mapping from another process: the version words are read with
// acquire loads so that the copy in between cannot be reordered around them. Mappings are
// page-aligned, so the words at offsets 0 and 4 are naturally aligned. Every load goes through
// platform::shm's guarded reads: the plug-in may cut its buffer short at any moment.
std::optional<std::uint32_t> load_version(const std::byte* word) { return platform::shm::load_acquire_u32(word); }

template <class Page, class Convert>
Rf2PageResult<Page> read_page(std::span<const std::byte> mapped, L::Buffer buffer, const Rf2CopyPolicy& policy,
                              Convert convert) {
  auto copy = VANTOREL_TRY(rf2_consistent_copy(mapped, L::info(buffer).copy_bytes, policy));
  return std::make_shared<const Page>(convert(copy));
}

Rf2PageResult<Rf2VersionPage> read_version_page(std::span<const std::byte> mapped, L::Buffer buffer,
                                                const Rf2CopyPolicy& policy) {
  return read_page<Rf2VersionPage>(mapped, buffer, policy, [](const Rf2Copy& c) { return Rf2VersionPage{c.version}; });
}

}  // namespace

std::optional<Rf2VersionPair> rf2_read_versions(std::span<const std::byte> mapped) {
  if (mapped.size() < L::kVersionEnd + sizeof(std::uint32_t)) return std::nullopt;
  const auto begin = load_version(mapped.data() + L::kVersionBegin);
  const auto end = load_version(mapped.data() + L::kVersionEnd);
  if (!begin || !end) return std::nullopt;
  return Rf2VersionPair{*begin, *end};
}

std::expected<Rf2Copy, std::string> rf2_consistent_copy(std::span<const std::byte> mapped, std::size_t size,
                                                        const Rf2CopyPolicy& policy) {
  if (size < L::kVersionEnd + sizeof(std::uint32_t) || mapped.size() < size) {
    return std::unexpected(fmt::format("Buffer holds {} bytes, its layout needs {}", mapped.size(), size));
  }
  Rf2Copy copy;
  copy.bytes.resize(size);
  for (int attempt = 0; attempt < policy.attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(policy.pause);
    const auto end_before = load_version(mapped.data() + L::kVersionEnd);
    if (!end_before || !platform::shm::copy_out(copy.bytes.data(), mapped.data(), size)) {
      return std::unexpected(std::string(kRf2CutShort));
    }
    // A full fence, not an acquire one: a large memcpy runs as a fast-string copy, whose loads
    // x86 may order after a later load, so only a full fence keeps them before `begin_after`.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const auto begin_after = load_version(mapped.data() + L::kVersionBegin);
    if (!begin_after) return std::unexpected(std::string(kRf2CutShort));
    if (*end_before != *begin_after) continue;
    // The copied pair can only differ from the checked one if the plug-in broke its own rule;
    // then the copy is not trusted either.
    std::uint32_t copied_begin = 0, copied_end = 0;
    std::memcpy(&copied_begin, copy.bytes.data() + L::kVersionBegin, sizeof copied_begin);
    std::memcpy(&copied_end, copy.bytes.data() + L::kVersionEnd, sizeof copied_end);
    if (copied_begin != *begin_after || copied_end != *begin_after) continue;
    copy.version = *begin_after;
    return copy;
  }
  return std::unexpected(std::string(kRf2TornCopy));
}

Rf2PageResult<Rf2TelemetryPage> rf2_read_telemetry_page(std::span<const std::byte> mapped,
                                                        const Rf2CopyPolicy& policy) {
  return read_page<Rf2TelemetryPage>(mapped, L::Buffer::telemetry, policy,
                                     [](const Rf2Copy& c) { return rf2_convert_telemetry(c.bytes, c.version); });
}

Rf2PageResult<Rf2ScoringPage> rf2_read_scoring_page(std::span<const std::byte> mapped, const Rf2CopyPolicy& policy) {
  return read_page<Rf2ScoringPage>(mapped, L::Buffer::scoring, policy,
                                   [](const Rf2Copy& c) { return rf2_convert_scoring(c.bytes, c.version); });
}

Rf2PageResult<Rf2RulesPage> rf2_read_rules_page(std::span<const std::byte> mapped, const Rf2CopyPolicy& policy) {
  return read_version_page(mapped, L::Buffer::rules, policy);
}

Rf2PageResult<Rf2VersionPage> rf2_read_multi_rules_header(std::span<const std::byte> mapped,
                                                          const Rf2CopyPolicy& policy) {
  return read_version_page(mapped, L::Buffer::multi_rules, policy);
}

Rf2PageResult<Rf2ForceFeedbackPage> rf2_read_force_feedback(std::span<const std::byte> mapped,
                                                            const Rf2CopyPolicy& policy) {
  return read_page<Rf2ForceFeedbackPage>(mapped, L::Buffer::force_feedback, policy,
                                         [](const Rf2Copy& c) { return rf2_convert_force_feedback(c.bytes); });
}

Rf2PageResult<Rf2VersionPage> rf2_read_version_pair(std::span<const std::byte> mapped, const Rf2CopyPolicy& policy) {
  return read_version_page(mapped, L::Buffer::pit_info, policy);
}

Rf2PageResult<Rf2ExtendedPage> rf2_read_extended_page(std::span<const std::byte> mapped, const Rf2CopyPolicy& policy) {
  return read_page<Rf2ExtendedPage>(mapped, L::Buffer::extended, policy,
                                    [](const Rf2Copy& c) { return rf2_convert_extended(c.bytes, c.version); });
}

}  // namespace dashvane
