/*
 * Opens the shared LMU page once its size is known to cover the layout, and finds vehicles in it.
 * Scoring and telemetry are two separate arrays whose slots need not line up, so they are joined
 * by vehicle id: `player_car` finds the player's scoring slot, takes the id from it and searches
 * the telemetry records for the same id. Records are a base offset into the page, and their reads
 * go back through it.
 */
#include "dashvane/lmu/page.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "shell/try.hpp"
#include "shell/utf8.hpp"

namespace dashvane::lmu {
namespace {

namespace L = layout;

}  // namespace

// Without a zero byte the search ends at the end of the field and the whole field is used.
// Decoding comes before trimming so that the trim works on valid UTF-8.
std::string fixed_cstr_to_string(std::span<const std::byte> field) {
  const auto zero = std::find(field.begin(), field.end(), std::byte{0});
  const std::string_view raw(reinterpret_cast<const char*>(field.data()),
                             static_cast<std::size_t>(zero - field.begin()));
  const std::string text = shell::utf8_lossy(raw);
  return std::string(shell::trim_white_space(text));
}

std::string LmuRecord::text(std::size_t offset, std::size_t size) const { return page_->text(base_ + offset, size); }

std::expected<std::shared_ptr<const LmuPage>, std::string> LmuPage::open() {
  auto view = VANTOREL_TRY(dashvane::MappedView::open(L::kMappingName));
  // A larger mapping is accepted; one byte too few is refused.
  if (view.size() < L::kPageSize) {
    return std::unexpected(
        fmt::format("{} holds {} bytes, its layout needs {}", L::kMappingName, view.size(), L::kPageSize));
  }
  return std::make_shared<const LmuPage>(std::move(view));
}

std::string LmuPage::text(std::size_t offset, std::size_t size) const {
  // A field that is not all there (past the mapping, or cut off since) reads as empty.
  return view_.decode_field(offset, size, fixed_cstr_to_string).value_or(std::string());
}

std::size_t LmuPage::vehicle_count() const {
  const std::int32_t n = raw_vehicle_count();
  // Tested before the cast, because a negative count turned into size_t would be huge and would
  // clamp to the maximum instead of to zero.
  if (n <= 0) return 0;
  return std::min<std::size_t>(static_cast<std::size_t>(n), L::kMaxVehicles);
}

// The slot is not checked here; the searches below stay under `vehicle_count()`.
LmuRecord LmuPage::scoring(std::size_t slot) const {
  return LmuRecord(*this, L::scoring::kFirst + slot * L::scoring::kSize);
}

std::optional<LmuRecord> LmuPage::telemetry_of(std::int32_t id) const {
  // Telemetry has its own count, a single byte, which may differ from the scoring count.
  const std::size_t n = std::min<std::size_t>(get<std::uint8_t>(L::telemetry::kActiveVehicles), L::kMaxVehicles);
  for (std::size_t j = 0; j < n; ++j) {
    LmuRecord t(*this, L::telemetry::kFirst + j * L::telemetry::kSize);
    if (t.get<std::int32_t>(L::telemetry::kId) == id) return t;
  }
  return std::nullopt;
}

std::optional<std::size_t> LmuPage::scoring_slot_of(std::int32_t id) const {
  for (std::size_t i = 0, n = vehicle_count(); i < n; ++i) {
    if (scoring(i).get<std::int32_t>(L::scoring::kId) == id) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> LmuPage::player_slot() const {
  for (std::size_t i = 0, n = vehicle_count(); i < n; ++i) {
    if (scoring(i).get<std::uint8_t>(L::scoring::kIsPlayer) != 0) return i;
  }
  return std::nullopt;
}

std::optional<LmuPlayerCar> LmuPage::player_car() const {
  const auto slot = player_slot();
  if (!slot) return std::nullopt;
  const LmuRecord s = scoring(*slot);
  const auto t = telemetry_of(s.get<std::int32_t>(L::scoring::kId));
  // A player with a scoring record but no active telemetry record gives no car at all, so a caller
  // never gets half of the pair.
  if (!t) return std::nullopt;
  return LmuPlayerCar{*slot, s, *t};
}

}  // namespace dashvane::lmu
