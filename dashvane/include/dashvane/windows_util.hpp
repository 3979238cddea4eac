// What every shared-memory reader needs of the simulators' pages: a read-only view of a named
// mapping whose reads are checked against its size, and the Windows-1252 text of a fixed-size
// field.
//
// A page is written by another program at any time and its counts and offsets are untrusted:
// every read here is checked (in 64-bit arithmetic) against the bytes that really exist, and
// gives nothing rather than reading past them.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/shm.hpp"

namespace dashvane {

// True when [offset, offset + length) lies inside `size` bytes; never overflows.
constexpr bool fits(std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
  return offset <= size && length <= size - offset;
}

// The bytes [offset, offset + length) of `bytes`, or nothing when they are not all there.
inline std::optional<std::span<const std::byte>> slice(std::span<const std::byte> bytes, std::uint64_t offset,
                                                       std::uint64_t length) {
  if (!fits(bytes.size(), offset, length)) return std::nullopt;
  return bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// A value of a plain type at `offset` (little-endian host, as the pages are), copied out.
template <class T>
requires std::is_trivially_copyable_v<T> std::optional<T> read_at(std::span<const std::byte> bytes,
                                                                  std::uint64_t offset) {
  if (!fits(bytes.size(), offset, sizeof(T))) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// Decodes a fixed-size, zero-terminated Windows-1252 field to UTF-8: up to the first zero byte
// or `length` bytes. The five codes the code page leaves unassigned become spaces.
std::string cp1252_field_to_string(const std::byte* field, std::size_t length);
inline std::string cp1252_field_to_string(std::span<const std::byte> field) {
  return cp1252_field_to_string(field.data(), field.size());
}
// The Unicode code point of one Windows-1252 byte.
char16_t cp1252_code_point(std::uint8_t byte);

// A read-only view of one named mapping ("Local\IRSDKMemMapFileName"). It owns the mapping:
// the page is unmapped when the view goes.
//
// The publisher may cut its page short while it is mapped: every read here goes through
// platform::shm's guarded copy, and bytes that are no longer there read as nothing (false for
// `copy`), exactly like bytes past the mapping's size. Callers treat that as the page gone.
class MappedView {
 public:
  // One attempt: fails while the mapping does not exist (or cannot be mapped).
  static std::expected<MappedView, std::string> open(std::string_view name);

  // The mapped range itself, for readers that must interleave their own loads (version words
  // around a copy): read it only through platform::shm::copy_out and load_acquire_u32.
  std::span<const std::byte> mapped_bytes() const { return {mapping_.data(), mapping_.size()}; }
  // The size when the page was mapped; the file may have shrunk since.
  std::size_t size() const { return mapping_.size(); }
  // Whether the page's name still names this page (its publisher has not removed it).
  bool published() const { return mapping_.published(); }

  bool contains(std::uint64_t offset, std::uint64_t length) const { return fits(size(), offset, length); }

  template <class T>
  requires std::is_trivially_copyable_v<T> std::optional<T> read(std::uint64_t offset)
  const {
    if (!contains(offset, sizeof(T))) return std::nullopt;
    return platform::shm::load<T>(mapping_.data() + offset);
  }

  // Copies out.size() bytes from `offset`; false when they are not all there (past the mapping,
  // or cut off since), and then `out` holds nothing to use.
  bool copy(std::uint64_t offset, std::span<std::byte> out) const {
    if (!contains(offset, out.size())) return false;
    return platform::shm::copy_out(out.data(), mapping_.data() + offset, out.size());
  }

  // Copies the field [offset, offset + length) out (on the stack when it is short, as names
  // are) and gives `decode` of the copy; nothing when it is not all there.
  template <class Decode>
  auto decode_field(std::uint64_t offset, std::size_t length, Decode decode) const
      -> std::optional<std::invoke_result_t<Decode, std::span<const std::byte>>> {
    if (!contains(offset, length)) return std::nullopt;
    std::array<std::byte, 256> small;
    std::vector<std::byte> large;
    std::span<std::byte> field = std::span(small).first(std::min(length, small.size()));
    if (length > small.size()) {
      large.resize(length);
      field = large;
    }
    if (!copy(offset, field)) return std::nullopt;
    return decode(std::span<const std::byte>(field));
  }

  // The text of the field [offset, offset + length), or nothing when it is not all there.
  std::optional<std::string> read_cp1252(std::uint64_t offset, std::size_t length) const;

 private:
  explicit MappedView(platform::shm::Mapping mapping) : mapping_(std::move(mapping)) {}
  platform::shm::Mapping mapping_;
};

// How long `shm_open_view` keeps trying: until stop is requested or the deadline passes.
struct OpenLimit {
  std::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Opens the named mapping, retrying every `retry_interval` while it does not exist. Nothing
// when the limit ended the wait first.
std::optional<MappedView> shm_open_view(std::string_view name, std::chrono::milliseconds retry_interval,
                                        const OpenLimit& limit = {});

// Sleeps `pause`, cut short by the limit; false when the limit has ended the wait.
bool pause_within(std::chrono::milliseconds pause, const OpenLimit& limit);

}  // namespace dashvane
