// For tests and benchmarks: a complete synthetic iRacing telemetry page (header, variable
// headers, rotating buffers, session YAML) written into the current shm folder under the
// page's published name, with its data-valid event. Values are staged, then published as the
// next tick into the next buffer of the rotation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dashvane/iracing/var_data.hpp"
#include "platform/shm.hpp"

namespace dashvane::iracing::testing {

struct FixtureVar {
  std::string name;
  VarType type = VarType::Float;
  std::int32_t count = 1;
  std::string unit;
};

// Every variable the iRacing adapter reads, with the types the simulator publishes them in.
std::vector<FixtureVar> adapter_vars(std::int32_t cars = 64);

class PageFixture {
 public:
  // Creates the page (and its event unless `with_event` is false), version 2, connected unless
  // `connected` is false.
  explicit PageFixture(std::vector<FixtureVar> vars, std::int32_t num_buf = 3,
                       std::size_t session_capacity = 256 * 1024, bool with_event = true, bool connected = true);
  ~PageFixture();
  PageFixture(const PageFixture&) = delete;
  PageFixture& operator=(const PageFixture&) = delete;

  // Stages one element of a variable, converted to the variable's own type.
  void set(std::string_view name, double value, std::int32_t index = 0);
  // Stages raw bytes at the variable's first element (for values no conversion gives).
  void set_raw(std::string_view name, const void* bytes, std::size_t size);

  // Writes the staged buffer as the next tick into the next buffer and signals the event.
  void publish();
  // Writes the staged buffer into buffer `index` with `tick`, leaving the rotation alone.
  void publish_into(std::int32_t index, std::int32_t tick);

  // Writes the session text (bytes as given, zero after them) and bumps sessionInfoUpdate.
  void set_session_yaml(std::string_view text);
  // Rewrites the text without bumping the counter.
  void overwrite_session_text(std::string_view text);

  void set_connected(bool connected);
  void signal() const;

  // Direct access to header fields, for hostile headers.
  void write_header_i32(std::uint64_t offset, std::int32_t value);
  std::int32_t read_header_i32(std::uint64_t offset) const;

  std::int32_t tick() const { return tick_; }
  std::int32_t session_update() const { return session_update_; }
  std::int32_t buf_len() const { return buf_len_; }
  std::size_t page_size() const { return page_->size(); }
  std::byte* page() const { return page_->mutable_data(); }
  std::uint64_t var_offset(std::string_view name) const;

 private:
  struct Placed {
    FixtureVar var;
    std::int32_t offset;
  };
  const Placed& find(std::string_view name) const;

  std::vector<Placed> vars_;
  std::int32_t num_buf_;
  std::int32_t buf_len_ = 0;
  std::uint64_t session_offset_ = 0;
  std::size_t session_capacity_;
  std::vector<std::uint64_t> buffer_offsets_;
  std::vector<std::byte> staged_;
  std::int32_t tick_ = 0;
  std::int32_t next_buffer_ = 0;
  std::int32_t session_update_ = 0;
  std::optional<platform::shm::Mapping> page_;
  std::optional<platform::shm::Event> event_;
};

}  // namespace dashvane::iracing::testing
