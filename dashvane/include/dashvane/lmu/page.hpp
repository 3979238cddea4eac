// The mapped "LMU_Data" page, read in place. The game writes it at any moment and nothing here
// locks or copies it: two fields read one after the other may come from different updates.
// Every read is checked against the mapping, which connect has found to hold the whole layout,
// and goes through the view's guarded copy: a field of a page cut short reads as zero (or empty).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "dashvane/lmu/layout.hpp"
#include "dashvane/windows_util.hpp"

namespace dashvane::lmu {

// The text of a fixed-size field: up to the first zero byte, invalid UTF-8 replaced by U+FFFD,
// white space trimmed at both ends.
std::string fixed_cstr_to_string(std::span<const std::byte> field);

class LmuPage;

// One record (scoring, telemetry, wheel) of the page: reads at offsets within it.
class LmuRecord {
 public:
  LmuRecord(const LmuPage& page, std::size_t base) : page_(&page), base_(base) {}

  template <class T>
  T get(std::size_t offset) const;
  double f64(std::size_t offset) const { return get<double>(offset); }
  std::string text(std::size_t offset, std::size_t size) const;
  std::size_t base() const { return base_; }

 private:
  const LmuPage* page_;
  std::size_t base_;
};

struct LmuPlayerCar {
  std::size_t slot;  // of the scoring record
  LmuRecord scoring;
  LmuRecord telemetry;
};

class LmuPage {
 public:
  // One attempt at the mapping; fails while it does not exist or is smaller than the layout.
  static std::expected<std::shared_ptr<const LmuPage>, std::string> open();

  explicit LmuPage(dashvane::MappedView view) : view_(std::move(view)) {}

  template <class T>
  T get(std::size_t offset) const {
    return view_.read<T>(offset).value_or(T{});
  }
  double f64(std::size_t offset) const { return get<double>(offset); }
  std::string text(std::size_t offset, std::size_t size) const;

  LmuRecord info() const { return LmuRecord(*this, 0); }
  // Whether the game still publishes the page: it removes it as it quits.
  bool published() const { return view_.published(); }

  // mNumVehicles as stored, and clamped to 0..104.
  std::int32_t raw_vehicle_count() const { return get<std::int32_t>(layout::info::kNumVehicles); }
  std::size_t vehicle_count() const;
  LmuRecord scoring(std::size_t slot) const;
  // The first telemetry record in use with this mID.
  std::optional<LmuRecord> telemetry_of(std::int32_t id) const;
  // The first scoring record in use with this mID, or marked as the player's.
  std::optional<std::size_t> scoring_slot_of(std::int32_t id) const;
  std::optional<std::size_t> player_slot() const;
  // The player's scoring record together with its telemetry record; none when either is missing.
  std::optional<LmuPlayerCar> player_car() const;

 private:
  dashvane::MappedView view_;
};

template <class T>
T LmuRecord::get(std::size_t offset) const {
  return page_->get<T>(base_ + offset);
}

}  // namespace dashvane::lmu
