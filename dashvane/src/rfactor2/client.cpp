/*
 * Connects to the rFactor 2 shared buffers and keeps the latest consistent record of each.
 * `rf2_open_client` first waits for the mappings, then copies each buffer until one copy succeeds,
 * so a client starts with its pages filled. `rf2_refresh_pages` then compares version words,
 * copies again what has moved and returns a snapshot if something did. Views and seen versions are
 * indexed by the Buffer value, so the order of `kBuffers` has to match those values.
 */
#include "dashvane/rfactor2/client.hpp"
#include "shell/try.hpp"

#include <fmt/format.h>

namespace dashvane {
namespace {

using Buffer = rf2_layout::Buffer;

// Between connect-time attempts at a buffer that is torn or not yet at its full size.
constexpr std::chrono::milliseconds kConnectCopyPause{5};

// Copies one buffer into its slot of `pages`; the slot is left as it was on failure.
std::expected<void, std::string> read_buffer(Buffer b, std::span<const std::byte> mapped, const Rf2CopyPolicy& policy,
                                             Rf2PageSnapshot& pages) {
  // VANTOREL_TRY leaves the lambda with the error before the assignment, which is what keeps the
  // old record in place.
  auto assign = [](auto& slot, auto result) -> std::expected<void, std::string> {
    VANTOREL_TRY(result);
    slot = std::move(*result);
    return {};
  };
  switch (b) {
    case Buffer::telemetry: return assign(pages.telemetry, rf2_read_telemetry_page(mapped, policy));
    case Buffer::scoring: return assign(pages.scoring, rf2_read_scoring_page(mapped, policy));
    case Buffer::rules: return assign(pages.rules, rf2_read_rules_page(mapped, policy));
    case Buffer::multi_rules: return assign(pages.multi_rules, rf2_read_multi_rules_header(mapped, policy));
    case Buffer::force_feedback: return assign(pages.force_feedback, rf2_read_force_feedback(mapped, policy));
    // This buffer and weather share a reader that keeps just the version and sizes its copy by the
    // pit_info layout entry.
    case Buffer::pit_info: return assign(pages.pit_info, rf2_read_version_pair(mapped, policy));
    case Buffer::weather: return assign(pages.weather, rf2_read_version_pair(mapped, policy));
    case Buffer::extended: return assign(pages.extended, rf2_read_extended_page(mapped, policy));
  }
  return std::unexpected(std::string("unknown buffer"));
}

// The version of the record held for a versioned buffer; none before its first copy.
std::optional<std::uint32_t> held_version(const Rf2PageSnapshot& pages, Buffer b) {
  auto version_of = [](const auto& record) -> std::optional<std::uint32_t> {
    if (!record) return std::nullopt;
    return record->version;
  };
  switch (b) {
    case Buffer::telemetry: return version_of(pages.telemetry);
    case Buffer::scoring: return version_of(pages.scoring);
    case Buffer::rules: return version_of(pages.rules);
    case Buffer::multi_rules: return version_of(pages.multi_rules);
    case Buffer::pit_info: return version_of(pages.pit_info);
    case Buffer::weather: return version_of(pages.weather);
    case Buffer::extended: return version_of(pages.extended);
    case Buffer::force_feedback: break;
  }
  return std::nullopt;
}

}  // namespace

Rf2Client::Rf2Client(std::vector<MappedView> views, Rf2PageSnapshot pages)
    : views_(std::move(views)), pages_(std::move(pages)) {
  // Read after the pages were copied, so a write in between is marked as seen though it was not
  // copied. With version 7 held and 8/8 seen, the next refresh still copies, because it also
  // compares against the held version.
  for (const auto& info : rf2_layout::kBuffers)
    seen_[static_cast<std::size_t>(info.buffer)] = rf2_read_versions(buffer(info.buffer));
}

// With `global` off, no suffix and the buffer name "Telemetry" this gives
// "$rFactor2SMMP_Telemetry$"; with `global` on, "Global\" goes in front. The last "$" stays even
// without a suffix.
std::string rf2_mapping_name(std::string_view buffer_name, const Rf2ClientConfig& config) {
  return fmt::format("{}$rFactor2SMMP_{}${}", config.global ? "Global\\" : "", buffer_name, config.suffix.value_or(""));
}

std::optional<MappedView> rf2_open_buffer(std::string_view buffer_name, const Rf2ClientConfig& config,
                                          std::chrono::milliseconds retry_interval, const OpenLimit& limit) {
  return shm_open_view(rf2_mapping_name(buffer_name, config), retry_interval, limit);
}

std::expected<Rf2Client, Rf2OpenError> rf2_open_client(const Rf2ClientConfig& config,
                                                       std::chrono::milliseconds retry_interval,
                                                       const OpenLimit& limit) {
  std::vector<MappedView> views;
  views.reserve(rf2_layout::kBufferCount);
  for (const auto& info : rf2_layout::kBuffers) {
    auto view = rf2_open_buffer(info.name, config, retry_interval, limit);
    if (!view) {
      return std::unexpected(Rf2OpenError{Rf2OpenError::Reason::missing,
                                          fmt::format("{} did not appear", rf2_mapping_name(info.name, config))});
    }
    views.push_back(std::move(*view));
  }
  Rf2PageSnapshot pages;
  for (const auto& info : rf2_layout::kBuffers) {
    const auto mapped = views[static_cast<std::size_t>(info.buffer)].mapped_bytes();
    // Each kind of failure is retried, a short mapping as well as a torn copy, until
    // `pause_within` reports that the limit is reached. The last error then goes into the message.
    for (;;) {
      auto copied = read_buffer(info.buffer, mapped, {}, pages);
      if (copied) break;
      if (!pause_within(kConnectCopyPause, limit)) {
        return std::unexpected(
            Rf2OpenError{Rf2OpenError::Reason::unreadable,
                         fmt::format("{}: {}", rf2_mapping_name(info.name, config), copied.error())});
      }
    }
  }
  return Rf2Client(std::move(views), std::move(pages));
}

// Returns nullopt when no version pair moved. A returned snapshot does not promise that each copy
// succeeded, since `changed` is set before the copy is tried.
std::optional<Rf2PageSnapshot> rf2_refresh_pages(Rf2Client& client, const Rf2CopyPolicy& policy) {
  bool changed = false;
  for (const auto& info : rf2_layout::kBuffers) {
    // It has no version of its own to compare, so it cannot signal a change; it is copied after
    // the loop when another buffer has moved.
    if (info.buffer == Buffer::force_feedback) continue;
    const auto mapped = client.buffer(info.buffer);
    const auto versions = rf2_read_versions(mapped);
    auto& seen = client.seen_[static_cast<std::size_t>(info.buffer)];
    // Catches a copy that failed earlier. If 8/8 was seen but the record held is still 7, the pair
    // no longer differs from `seen`, yet 8 against 7 asks for another try.
    const bool whole_and_newer =
        versions && versions->begin == versions->end && held_version(client.pages_, info.buffer) != versions->begin;
    const bool moved = versions != seen || whole_and_newer;
    // Stored even if the copy below fails; the comparison with the held version is what brings
    // about the retry.
    seen = versions;
    if (!moved) continue;
    changed = true;
    // A buffer that gives no consistent copy within the policy keeps its previous record.
    (void)read_buffer(info.buffer, mapped, policy, client.pages_);
  }
  if (!changed) return std::nullopt;
  (void)read_buffer(Buffer::force_feedback, client.buffer(Buffer::force_feedback), policy, client.pages_);
  // The records are shared and const, and a refresh replaces them instead of editing them, so
  // snapshots handed out earlier keep their values.
  return client.pages_;
}

}  // namespace dashvane
