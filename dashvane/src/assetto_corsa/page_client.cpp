#include "dashvane/assetto_corsa/page_client.hpp"

#include <fmt/format.h>

#include <cstring>
#include <memory>

namespace dashvane::assetto_corsa {
namespace {

constexpr std::uint64_t kStatusOffset = 4;
constexpr std::uint64_t kPacketIdOffset = 0;

AcConnectError limit_reached() { return {AcConnectError::Kind::limit, {}}; }

// A page smaller than the least a session needs is no page of the game's; it is refused before
// anything is read.
std::optional<AcConnectError> check_size(const MappedView& view, std::string_view name, std::size_t needed) {
  if (view.size() >= needed) return std::nullopt;
  return AcConnectError{
      AcConnectError::Kind::reader,
      fmt::format("Shared memory page {} is too small: {} bytes, {} needed", name, view.size(), needed)};
}

AcConnectError cut_short(std::string_view name) {
  return {AcConnectError::Kind::reader, fmt::format("Shared memory page {} was cut short while it was read", name)};
}

bool is_session(std::int32_t status) { return status >= 1 && status <= 3; }

// A page cut short reads as status off: the updater's own rule for an off status decides.
std::int32_t live_status(const MappedView& graphics) { return graphics.read<std::int32_t>(kStatusOffset).value_or(0); }

std::int32_t live_packet(const MappedView& view) { return view.read<std::int32_t>(kPacketIdOffset).value_or(0); }

// A page's layout as far as the page holds it, with the rest zero.
template <class Raw>
struct Held {
  Raw raw{};
  std::size_t bytes = 0;
};

// One copy of the page's layout, or of as much of it as the page holds; nothing when the page
// was cut short under it.
template <class Raw>
std::optional<Held<Raw>> copy_raw(const MappedView& view) {
  Held<Raw> held;
  held.bytes = std::min(view.size(), sizeof(Raw));
  if (!view.copy(0, std::as_writable_bytes(std::span(&held.raw, 1)).first(held.bytes))) return std::nullopt;
  return held;
}

std::shared_ptr<const AcPhysicsPage> read_physics(const MappedView& view) {
  auto page = copy_raw<AcPhysicsPage>(view);
  if (!page) return nullptr;
  return std::make_shared<const AcPhysicsPage>(page->raw);
}

std::shared_ptr<const AcGraphicsPage> read_graphics(const MappedView& view) {
  auto page = copy_raw<AcGraphicsRaw>(view);
  if (!page) return nullptr;
  return std::make_shared<const AcGraphicsPage>(AcGraphicsPage{page->raw, page->bytes});
}

}  // namespace

std::expected<AcPageClient, AcConnectError> ac_pages_connect(const OpenLimit& limit) {
  auto graphics = shm_open_view(kGraphicsPageName, kOpenRetry, limit);
  if (!graphics) return std::unexpected(limit_reached());
  if (auto error = check_size(*graphics, kGraphicsPageName, kGraphicsPageLeastBytes)) return std::unexpected(*error);

  // The game publishes its pages from its menus on; only a session makes them worth reading.
  while (!is_session(live_status(*graphics))) {
    if (!pause_within(kStatusRetry, limit)) return std::unexpected(limit_reached());
  }

  auto physics = shm_open_view(kPhysicsPageName, kOpenRetry, limit);
  if (!physics) return std::unexpected(limit_reached());
  if (auto error = check_size(*physics, kPhysicsPageName, kPhysicsPageLeastBytes)) return std::unexpected(*error);
  auto static_view = shm_open_view(kStaticPageName, kOpenRetry, limit);
  if (!static_view) return std::unexpected(limit_reached());
  if (auto error = check_size(*static_view, kStaticPageName, kStaticPageLeastBytes)) return std::unexpected(*error);

  auto static_raw = copy_raw<AcStaticRaw>(*static_view);
  if (!static_raw) return std::unexpected(cut_short(kStaticPageName));
  auto static_page = std::make_shared<const AcStaticPage>(AcStaticPage{static_raw->raw});
  if (auto version = ac_check_version(static_page->smVersion()); !version)
    return std::unexpected(AcConnectError{AcConnectError::Kind::reader, version.error()});

  AcPageSnapshot records{std::move(static_page), read_physics(*physics), read_graphics(*graphics)};
  if (!records.physics) return std::unexpected(cut_short(kPhysicsPageName));
  if (!records.graphics) return std::unexpected(cut_short(kGraphicsPageName));
  // The static mapping is not kept: its page never changes during a session.
  return AcPageClient(std::move(*physics), std::move(*graphics), std::move(records));
}

AcUpdate ac_pages_wait_update(AcPageClient& client, const OpenLimit& limit) {
  while (true) {
    if (!is_session(live_status(client.graphics_))) return {AcWaitOutcome::status_off, {}};
    const bool new_physics = live_packet(client.physics_) != client.records_.physics->packetId;
    const bool new_graphics = live_packet(client.graphics_) != client.records_.graphics->packetId;
    // A page cut short under its copy keeps its previous record and counts as no new packet,
    // so a page that stays gone ends in the stale-data limit (or a status read of off).
    bool refreshed = false;
    if (new_physics) {
      if (auto physics = read_physics(client.physics_)) {
        client.records_.physics = std::move(physics);
        refreshed = true;
      }
    }
    if (new_graphics) {
      if (auto graphics = read_graphics(client.graphics_)) {
        client.records_.graphics = std::move(graphics);
        refreshed = true;
      }
    }
    if (refreshed) return {AcWaitOutcome::snapshot, client.records_};
    if (!pause_within(kPacketPoll, limit)) return {AcWaitOutcome::limit, {}};
  }
}

}  // namespace dashvane::assetto_corsa
