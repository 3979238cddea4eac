// For test suites: the eight buffers of the rFactor 2 plug-in as real shm pages, written the
// way the plug-in writes them (begin version, contents, end version).
#pragma once

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "dashvane/rfactor2/layout.hpp"
#include "platform/shm.hpp"

namespace dashvane::testing {

class Rf2Plugin {
 public:
  using Buffer = rf2_layout::Buffer;

  // Creates every buffer at its layout size (under the caller's VANTOREL_SHM_DIR), each with
  // version 1 and otherwise zero. `sizes_short_by` shrinks every page, for hostile layouts.
  explicit Rf2Plugin(std::string_view prefix = "$rFactor2SMMP_", std::size_t short_by = 0) {
    for (const auto& b : rf2_layout::kBuffers) {
      std::string name = std::string(prefix) + std::string(b.name) + "$";
      names_[index(b.buffer)] = name;
      auto page = platform::shm::Mapping::create(name, b.copy_bytes - short_by);
      if (!page) {
        ADD_FAILURE() << page.error();
        continue;
      }
      pages_[index(b.buffer)] = std::make_unique<platform::shm::Mapping>(std::move(*page));
      set_versions(b.buffer, 1, 1);
    }
  }
  ~Rf2Plugin() {
    for (const auto& name : names_) platform::shm::Mapping::remove(name);
  }

  std::byte* data(Buffer b) const { return pages_[index(b)] ? pages_[index(b)]->mutable_data() : nullptr; }
  std::size_t size(Buffer b) const { return pages_[index(b)] ? pages_[index(b)]->size() : 0; }

  template <class T>
  void put(Buffer b, std::size_t offset, T value) {
    if (offset + sizeof(T) <= size(b)) std::memcpy(data(b) + offset, &value, sizeof(T));
  }
  void put_text(Buffer b, std::size_t offset, std::size_t field_size, std::string_view text) {
    if (offset + field_size > size(b)) return;
    std::memset(data(b) + offset, 0, field_size);
    std::memcpy(data(b) + offset, text.data(), std::min(text.size(), field_size));
  }
  // Scoring and Telemetry vehicle fields: offset within vehicle record `slot`.
  template <class T>
  void put_telemetry_vehicle(std::size_t slot, std::size_t offset, T value) {
    namespace L = rf2_layout::telemetry;
    put(Buffer::telemetry, L::kVehicles + slot * L::kVehicleSize + offset, value);
  }
  template <class T>
  void put_scoring_vehicle(std::size_t slot, std::size_t offset, T value) {
    namespace L = rf2_layout::scoring;
    put(Buffer::scoring, L::kVehicles + slot * L::kVehicleSize + offset, value);
  }
  void put_scoring_vehicle_text(std::size_t slot, std::size_t offset, std::size_t field_size, std::string_view text) {
    namespace L = rf2_layout::scoring;
    put_text(Buffer::scoring, L::kVehicles + slot * L::kVehicleSize + offset, field_size, text);
  }

  void set_versions(Buffer b, std::uint32_t begin, std::uint32_t end) {
    if (size(b) < 8) return;
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(data(b) + rf2_layout::kVersionBegin), begin, __ATOMIC_RELEASE);
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(data(b) + rf2_layout::kVersionEnd), end, __ATOMIC_RELEASE);
  }
  std::uint32_t version(Buffer b) const {
    return size(b) < 8 ? 0 : __atomic_load_n(reinterpret_cast<const std::uint32_t*>(data(b)), __ATOMIC_ACQUIRE);
  }
  // The plug-in's write protocol around `write`: begin advances, contents change, end follows.
  template <class F>
  void update(Buffer b, F&& write) {
    const std::uint32_t next = version(b) + 1;
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(data(b) + rf2_layout::kVersionBegin), next, __ATOMIC_RELEASE);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    write();
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(data(b) + rf2_layout::kVersionEnd), next, __ATOMIC_RELEASE);
  }

 private:
  static std::size_t index(Buffer b) { return static_cast<std::size_t>(b); }
  std::array<std::string, rf2_layout::kBufferCount> names_;
  std::array<std::unique_ptr<platform::shm::Mapping>, rf2_layout::kBufferCount> pages_;
};

}  // namespace dashvane::testing
