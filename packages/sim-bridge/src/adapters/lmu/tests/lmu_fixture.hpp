// For test suites: a synthetic "LMU_Data" page of the game's layout, written field by field.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "dashvane/lmu/layout.hpp"
#include "platform/shm.hpp"
#include "support/sim_machine.hpp"

namespace sim_bridge::lmu::testing {

namespace layout = dashvane::lmu::layout;

class LmuGame {
 public:
  explicit LmuGame(std::size_t size = layout::kPageSize) {
    auto page = platform::shm::Mapping::create(layout::kMappingName, size);
    if (!page) {
      ADD_FAILURE() << page.error();
      return;
    }
    page_ = std::make_unique<platform::shm::Mapping>(std::move(*page));
  }
  ~LmuGame() { platform::shm::Mapping::remove(layout::kMappingName); }

  template <class T>
  void put(std::size_t offset, T value) {
    if (page_ && offset + sizeof(T) <= page_->size()) std::memcpy(page_->mutable_data() + offset, &value, sizeof(T));
  }
  void put_text(std::size_t offset, std::size_t size, std::string_view text) {
    if (!page_ || offset + size > page_->size()) return;
    std::memset(page_->mutable_data() + offset, 0, size);
    std::memcpy(page_->mutable_data() + offset, text.data(), std::min(size, text.size()));
  }
  template <class T>
  void scoring(std::size_t slot, std::size_t offset, T value) {
    put(layout::scoring::kFirst + slot * layout::scoring::kSize + offset, value);
  }
  void scoring_text(std::size_t slot, std::size_t offset, std::size_t size, std::string_view text) {
    put_text(layout::scoring::kFirst + slot * layout::scoring::kSize + offset, size, text);
  }
  template <class T>
  void telemetry(std::size_t slot, std::size_t offset, T value) {
    put(layout::telemetry::kFirst + slot * layout::telemetry::kSize + offset, value);
  }
  void telemetry_text(std::size_t slot, std::size_t offset, std::size_t size, std::string_view text) {
    put_text(layout::telemetry::kFirst + slot * layout::telemetry::kSize + offset, size, text);
  }

  // Scoring slot `slot` and telemetry slot `tslot` for car `id`; counts grow to include them.
  void car(std::size_t slot, std::int32_t id, bool player = false, std::optional<std::size_t> tslot = std::nullopt) {
    scoring(slot, layout::scoring::kId, id);
    scoring(slot, layout::scoring::kIsPlayer, static_cast<std::uint8_t>(player ? 1 : 0));
    vehicles_ = std::max(vehicles_, static_cast<std::int32_t>(slot + 1));
    put(layout::info::kNumVehicles, vehicles_);
    if (tslot) {
      telemetry(*tslot, layout::telemetry::kId, id);
      active_ = std::max(active_, static_cast<std::uint8_t>(*tslot + 1));
      put(layout::telemetry::kActiveVehicles, active_);
    }
  }

  void tick_counters() {
    put(layout::kCounterTelemetry, ++telemetry_updates_);
    put(layout::kCounterScoring, telemetry_updates_);
  }

 private:
  std::unique_ptr<platform::shm::Mapping> page_;
  std::int32_t vehicles_ = 0;
  std::uint8_t active_ = 0;
  std::uint32_t telemetry_updates_ = 0;
};

// A fake /proc with one process per name (argv[0] as a Windows path), under VANTOREL_PROC_DIR.
// The process list of the suites that need the game's process.
using sim_bridge::testing::FakeProcesses;

}  // namespace sim_bridge::lmu::testing
