// Test fixtures: a stand-in of the game that publishes synthetic Assetto Corsa pages into a
// temporary VANTOREL_SHM_DIR (platform::shm::ScopedFolder).
#pragma once

#include "dashvane/assetto_corsa/pages.hpp"
#include "platform/shm.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dashvane::assetto_corsa::testing {

template <std::size_t N>
void set_text(std::array<char16_t, N>& field, std::u16string_view text) {
  field.fill(u'\0');
  std::copy_n(text.begin(), std::min(text.size(), N), field.begin());
}

// The game: holds the three pages read-write and writes its records into them on request.
// Starts in a live session of layout version 1.7.
class FakeGame {
 public:
  FakeGame() {
    set_text(static_page.smVersion, u"1.7");
    set_text(static_page.acVersion, u"1.16");
    graphics.status = 2;
    graphics.packetId = 1;
    physics.packetId = 1;
  }

  AcStaticRaw static_page{};
  AcPhysicsPage physics{};
  AcGraphicsRaw graphics{};

  // The physics page as the game documents it: it ends after the local velocity.
  static constexpr std::size_t kDocumentedPhysicsBytes = 580;

  // Creates a page of `size` bytes (the game's size by default) and writes its record.
  void publish_static(std::size_t size = kStaticPageBytes) { publish(static_map_, kStaticPageName, size, static_page); }
  void publish_physics(std::size_t size = kDocumentedPhysicsBytes) {
    publish(physics_map_, kPhysicsPageName, size, physics);
  }
  void publish_graphics(std::size_t size = kGraphicsPageBytes) {
    publish(graphics_map_, kGraphicsPageName, size, graphics);
  }
  void publish_all() {
    publish_graphics();
    publish_physics();
    publish_static();
  }

  // Writes the current records into the pages already published.
  void write_physics() { write(physics_map_, physics); }
  void write_graphics() { write(graphics_map_, graphics); }

  void next_physics_packet() {
    ++physics.packetId;
    write_physics();
  }
  void next_graphics_packet() {
    ++graphics.packetId;
    write_graphics();
  }
  void set_status(std::int32_t status) {
    graphics.status = status;
    write_graphics();
  }

 private:
  template <class Raw>
  static void publish(std::optional<platform::shm::Mapping>& map, std::string_view name, std::size_t size,
                      const Raw& raw) {
    auto created = platform::shm::Mapping::create(name, size);
    ASSERT_TRUE(created.has_value()) << created.error();
    map = std::move(*created);
    write(map, raw);
  }
  template <class Raw>
  static void write(std::optional<platform::shm::Mapping>& map, const Raw& raw) {
    ASSERT_TRUE(map.has_value());
    std::memcpy(map->mutable_data(), &raw, std::min(map->size(), sizeof raw));
  }

  std::optional<platform::shm::Mapping> static_map_;
  std::optional<platform::shm::Mapping> physics_map_;
  std::optional<platform::shm::Mapping> graphics_map_;
};

// One page as the game itself writes it: a block of the game's own size, filled field by field
// at the offsets of its published layout (so a test never borrows the reader's declarations).
class GamePage {
 public:
  GamePage(std::string_view name, std::size_t size) : name_(name), bytes_(size) {}

  template <class T>
  GamePage& put(std::size_t offset, T value) {
    // A field past the page's end is one that this version of the game does not write.
    if (offset + sizeof value <= bytes_.size()) std::memcpy(bytes_.data() + offset, &value, sizeof value);
    return *this;
  }
  GamePage& wide(std::size_t offset, std::size_t units, std::u16string_view text) {
    for (std::size_t i = 0; i < units; ++i) put<char16_t>(offset + 2 * i, i < text.size() ? text[i] : u'\0');
    return *this;
  }
  // Creates the page (replacing an earlier one) and writes the bytes.
  void publish() {
    auto created = platform::shm::Mapping::create(name_, bytes_.size());
    ASSERT_TRUE(created.has_value()) << created.error();
    map_ = std::move(*created);
    rewrite();
  }
  // Writes the bytes again into the published page, as the game's next packet.
  void rewrite() {
    ASSERT_TRUE(map_.has_value());
    std::memcpy(map_->mutable_data(), bytes_.data(), bytes_.size());
  }

 private:
  std::string name_;
  std::vector<unsigned char> bytes_;
  std::optional<platform::shm::Mapping> map_;
};

}  // namespace dashvane::assetto_corsa::testing
