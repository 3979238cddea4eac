// Named views over platform/shm and the Windows-1252 decoder.
#include "dashvane/windows_util.hpp"

#include "shell/sleep.hpp"
#include "shell/try.hpp"
#include "shell/utf8.hpp"

namespace dashvane {
namespace {

// Bytes 0x80 to 0x9F of Windows-1252; every other byte is the code point of the same value.
// The code page leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D unassigned: they read as spaces.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0020, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0020, 0x017D, 0x0020,  //
    0x0020, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0020, 0x017E, 0x0178,
};

}  // namespace

char16_t cp1252_code_point(std::uint8_t byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
  return byte;
}

std::string cp1252_field_to_string(const std::byte* field, std::size_t length) {
  if (field == nullptr || length == 0) return {};
  const void* zero = std::memchr(field, 0, length);
  std::size_t used = zero ? static_cast<std::size_t>(static_cast<const std::byte*>(zero) - field) : length;
  std::string out;
  out.reserve(used * 2);
  for (std::size_t i = 0; i < used; ++i)
    shell::append_utf8(out, cp1252_code_point(std::to_integer<std::uint8_t>(field[i])));
  return out;
}

std::expected<MappedView, std::string> MappedView::open(std::string_view name) {
  auto mapping = VANTOREL_TRY(platform::shm::Mapping::open(name, platform::shm::Access::read_only));
  return MappedView(std::move(mapping));
}

std::optional<std::string> MappedView::read_cp1252(std::uint64_t offset, std::size_t length) const {
  return decode_field(offset, length, [](std::span<const std::byte> field) { return cp1252_field_to_string(field); });
}

bool pause_within(std::chrono::milliseconds pause, const OpenLimit& limit) {
  auto until = std::chrono::steady_clock::now() + pause;
  bool past_deadline = false;
  if (limit.deadline && *limit.deadline <= until) {
    until = *limit.deadline;
    past_deadline = true;
  }
  return shell::sleep_until(limit.stop, until) && !past_deadline;
}

std::optional<MappedView> shm_open_view(std::string_view name, std::chrono::milliseconds retry_interval,
                                        const OpenLimit& limit) {
  while (true) {
    if (limit.stop.stop_requested()) return std::nullopt;
    if (limit.deadline && std::chrono::steady_clock::now() >= *limit.deadline) return std::nullopt;
    // A missing page only means the simulator has not published it yet.
    if (auto view = MappedView::open(name)) return std::move(*view);
    if (!pause_within(retry_interval, limit)) return std::nullopt;
  }
}

}  // namespace dashvane
