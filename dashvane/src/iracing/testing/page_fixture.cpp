/*
 * Builds a telemetry page in shared memory, so that a client can run against it without the
 * simulator. The constructor fixes the layout once: first the variables inside a buffer, then
 * variable headers, session text and buffers inside the page, and last the header fields that
 * describe them. Values then go into a private staging buffer, and publishing copies that buffer
 * whole into one slot before its tick is written. A value that isn't staged again therefore
 * carries over into the following ticks. Session text and status bypass the staging and reach the
 * page at once.
 */
#include "page_fixture.hpp"

#include <cstring>
#include <stdexcept>

#include "dashvane/iracing/layout.hpp"

namespace dashvane::iracing::testing {
namespace {

namespace L = layout;

// Rounds up to a multiple of `to`, which must not be zero; a value that is already a multiple
// stays. align(13, 8) gives 20 / 8 * 8 = 16, and align(16, 8) gives 23 / 8 * 8 = 16.
std::uint64_t align(std::uint64_t value, std::uint64_t to) { return (value + to - 1) / to * to; }

platform::shm::Mapping create_page(std::size_t size) {
  auto page = platform::shm::Mapping::create(L::kMemMapName, size);
  if (!page) throw std::runtime_error(page.error());
  return std::move(*page);
}

}  // namespace

// The list order decides the offsets, since the constructor places variables in the order given.
// `cars` sets the element count of the CarIdx arrays only.
std::vector<FixtureVar> adapter_vars(std::int32_t cars) {
  using T = VarType;
  std::vector<FixtureVar> vars = {
      {"SessionTime", T::Double, 1, "s"},
      {"SessionState", T::Int, 1, ""},
      {"SessionNum", T::Int, 1, ""},
      {"SessionFlags", T::BitField, 1, ""},
      {"SessionTimeRemain", T::Double, 1, "s"},
      {"SessionLapsTotal", T::Int, 1, ""},
      {"SessionLapsRemainEx", T::Int, 1, ""},
      {"IsOnTrack", T::Bool, 1, ""},
      {"Speed", T::Float, 1, "m/s"},
      {"RPM", T::Float, 1, "revs/min"},
      {"Gear", T::Int, 1, ""},
      {"Throttle", T::Float, 1, "%"},
      {"Brake", T::Float, 1, "%"},
      {"Clutch", T::Float, 1, "%"},
      {"SteeringWheelAngle", T::Float, 1, "rad"},
      {"FuelLevel", T::Float, 1, "l"},
      {"Lap", T::Int, 1, ""},
      {"LapCompleted", T::Int, 1, ""},
      {"LapCurrentLapTime", T::Float, 1, "s"},
      {"LapBestLapTime", T::Float, 1, "s"},
      {"LapLastLapTime", T::Float, 1, "s"},
      {"LapDeltaToSessionBestLap", T::Float, 1, "s"},
      {"LapDeltaToSessionOptimalLap", T::Float, 1, "s"},
      {"LapDistPct", T::Float, 1, "%"},
      {"LapDist", T::Float, 1, "m"},
      {"Lat", T::Double, 1, "deg"},
      {"Lon", T::Double, 1, "deg"},
      {"OnPitRoad", T::Bool, 1, ""},
      {"CarLeftRight", T::Int, 1, ""},
      {"YawNorth", T::Float, 1, "rad"},
      {"PlayerCarIdx", T::Int, 1, ""},
      {"PlayerCarMyIncidentCount", T::Int, 1, ""},
      {"AirTemp", T::Float, 1, "C"},
      {"TrackTempCrew", T::Float, 1, "C"},
      {"WindVel", T::Float, 1, "m/s"},
      {"WindDir", T::Float, 1, "rad"},
      {"RelativeHumidity", T::Float, 1, "%"},
      {"AirPressure", T::Float, 1, "Pa"},
      {"AirDensity", T::Float, 1, "kg/m^3"},
      {"FogLevel", T::Float, 1, "%"},
      {"Precipitation", T::Float, 1, "%"},
      {"TrackWetness", T::Int, 1, ""},
      {"ReplayFrameNum", T::Int, 1, ""},
      {"ReplayFrameNumEnd", T::Int, 1, ""},
      {"ReplayPlaySpeed", T::Int, 1, ""},
      {"IsReplayPlaying", T::Bool, 1, ""},
      {"CamGroupNumber", T::Int, 1, ""},
      {"CamCarIdx", T::Int, 1, ""},
      {"CarIdxLapDistPct", T::Float, cars, "%"},
      {"CarIdxPosition", T::Int, cars, ""},
      {"CarIdxClassPosition", T::Int, cars, ""},
      {"CarIdxLap", T::Int, cars, ""},
      {"CarIdxLapCompleted", T::Int, cars, ""},
      {"CarIdxLastLapTime", T::Float, cars, "s"},
      {"CarIdxBestLapTime", T::Float, cars, "s"},
      {"CarIdxEstTime", T::Float, cars, "s"},
      {"CarIdxOnPitRoad", T::Bool, cars, ""},
      {"CarIdxTrackSurface", T::Int, cars, ""},
      {"CarIdxTireCompound", T::Int, cars, ""},
  };
  return vars;
}

// `num_buf` goes into the header and drives the rotation, but doesn't change how much room is laid
// out. publish() divides by it and uses the remainder as an index, so it has to lie between 1 and
// kMaxBuffers for that call.
PageFixture::PageFixture(std::vector<FixtureVar> vars, std::int32_t num_buf, std::size_t session_capacity,
                         bool with_event, bool connected)
    : num_buf_(num_buf), session_capacity_(session_capacity) {
  std::uint64_t in_buffer = 0;
  for (auto& var : vars) {
    std::uint64_t size = static_cast<std::uint64_t>(element_size(var.type));
    // Each variable starts at a multiple of its element size. Two single four-byte variables and
    // an array of four land at 0, 4 and 8 and end at 24, which makes a buffer length of 32 once
    // rounded to 16.
    in_buffer = align(in_buffer, size);
    vars_.push_back(Placed{std::move(var), static_cast<std::int32_t>(in_buffer)});
    // `var` was moved from in the line above, so the count has to come from the stored entry.
    in_buffer += size * static_cast<std::uint64_t>(vars_.back().var.count);
  }
  buf_len_ = static_cast<std::int32_t>(align(in_buffer, 16));

  std::uint64_t var_headers = align(L::kHeaderSize, 16);
  session_offset_ = align(var_headers + L::kVarHeaderSize * vars_.size(), 16);
  std::uint64_t next = align(session_offset_ + session_capacity_, 16);
  // All kMaxBuffers slots get room, whatever `num_buf` says, so a test can fill any slot with
  // publish_into() or raise the header's buffer count later and still stay inside the page.
  for (std::int32_t i = 0; i < L::kMaxBuffers; ++i) {
    buffer_offsets_.push_back(next);
    next += static_cast<std::uint64_t>(buf_len_);
  }
  // `next` now stands just past the last buffer, which is the page size. The mapping must exist
  // before the first header write, because page() dereferences the optional.
  page_.emplace(create_page(static_cast<std::size_t>(next)));
  // Starts at zero, so a variable that is never set is published as 0.
  staged_.assign(static_cast<std::size_t>(buf_len_), std::byte{0});

  write_header_i32(L::kVer, L::kVersion);
  write_header_i32(L::kStatus, connected ? L::kStatusConnected : 0);
  write_header_i32(L::kTickRate, 60);
  write_header_i32(L::kSessionInfoLen, static_cast<std::int32_t>(session_capacity_));
  write_header_i32(L::kSessionInfoOffset, static_cast<std::int32_t>(session_offset_));
  write_header_i32(L::kNumVars, static_cast<std::int32_t>(vars_.size()));
  write_header_i32(L::kVarHeaderOffset, static_cast<std::int32_t>(var_headers));
  write_header_i32(L::kNumBuf, num_buf_);
  write_header_i32(L::kBufLen, buf_len_);
  for (std::int32_t i = 0; i < L::kMaxBuffers; ++i) {
    std::uint64_t at = L::kVarBuf + L::kBufDescriptorSize * static_cast<std::uint64_t>(i);
    write_header_i32(at + L::kBufOffset, static_cast<std::int32_t>(buffer_offsets_[static_cast<std::size_t>(i)]));
  }
  for (std::size_t i = 0; i < vars_.size(); ++i) {
    std::uint64_t at = var_headers + L::kVarHeaderSize * i;
    const auto& placed = vars_[i];
    write_header_i32(at + L::kVarType, static_cast<std::int32_t>(placed.var.type));
    write_header_i32(at + L::kVarOffset, placed.offset);
    write_header_i32(at + L::kVarCount, placed.var.count);
    // Copies the name's own bytes and cuts it at the field length; a name that fills the field has
    // no terminating zero.
    std::memcpy(page() + at + L::kVarName, placed.var.name.data(),
                std::min<std::size_t>(placed.var.name.size(), L::kVarNameLen));
    std::memcpy(page() + at + L::kVarUnit, placed.var.unit.data(),
                std::min<std::size_t>(placed.var.unit.size(), L::kVarUnitLen));
  }

  if (with_event) {
    auto event = platform::shm::Event::create(L::kDataValidEventName);
    if (!event) throw std::runtime_error(event.error());
    event_ = std::move(*event);
  }
}

// The event's name is removed only if this fixture created the event. Both names go before the
// members release the mapping and the event.
PageFixture::~PageFixture() {
  platform::shm::Mapping::remove(L::kMemMapName);
  if (event_) platform::shm::Event::remove(L::kDataValidEventName);
}

// The first match wins if a name occurs twice. An unknown name throws, so a misspelt variable in a
// test fails at once instead of staging nothing.
const PageFixture::Placed& PageFixture::find(std::string_view name) const {
  for (const auto& placed : vars_) {
    if (placed.var.name == name) return placed;
  }
  throw std::invalid_argument("no fixture variable " + std::string(name));
}

// Counts from the start of a buffer, not from the start of the page.
std::uint64_t PageFixture::var_offset(std::string_view name) const {
  return static_cast<std::uint64_t>(find(name).offset);
}

void PageFixture::set(std::string_view name, double value, std::int32_t index) {
  const Placed& placed = find(name);
  if (index < 0 || index >= placed.var.count) throw std::out_of_range("fixture index");
  std::size_t at = static_cast<std::size_t>(placed.offset) +
                   static_cast<std::size_t>(index) * static_cast<std::size_t>(element_size(placed.var.type));
  // The argument's type decides how many bytes are written, so each case below casts to the exact
  // stored type first. memcpy works at any alignment.
  auto write = [&](auto v) { std::memcpy(staged_.data() + at, &v, sizeof(v)); };
  switch (placed.var.type) {
    case VarType::Char: write(static_cast<std::uint8_t>(value)); break;
    // Compared with zero rather than cast, so 0.5 becomes 1 and not 0.
    case VarType::Bool: write(static_cast<std::uint8_t>(value != 0.0)); break;
    case VarType::Int: write(static_cast<std::int32_t>(value)); break;
    // The step through a signed 64-bit integer keeps negative input defined: -1 becomes a word
    // with all 32 bits set, while a direct cast from a negative double would be undefined.
    case VarType::BitField: write(static_cast<std::uint32_t>(static_cast<std::int64_t>(value))); break;
    case VarType::Float: write(static_cast<float>(value)); break;
    case VarType::Double: write(value); break;
  }
}

// `size` may run on over later elements and variables, but offset plus size must end within the
// staged buffer.
void PageFixture::set_raw(std::string_view name, const void* bytes, std::size_t size) {
  const Placed& placed = find(name);
  std::memcpy(staged_.data() + placed.offset, bytes, size);
}

// The tick follows the data because it is what marks the slot as new. No event is signalled and
// tick() doesn't change; `index` must be below kMaxBuffers.
void PageFixture::publish_into(std::int32_t index, std::int32_t tick) {
  std::uint64_t at = L::kVarBuf + L::kBufDescriptorSize * static_cast<std::uint64_t>(index);
  std::memcpy(page() + buffer_offsets_[static_cast<std::size_t>(index)], staged_.data(), staged_.size());
  write_header_i32(at + L::kBufTickCount, tick);
}

// The first tick is 1. With three buffers, ticks 1, 2, 3 and 4 go to buffers 0, 1, 2 and 0; the
// signal comes last, when the tick is in place.
void PageFixture::publish() {
  ++tick_;
  publish_into(next_buffer_, tick_);
  next_buffer_ = (next_buffer_ + 1) % num_buf_;
  signal();
}

// The whole field is cleared first, so a shorter text leaves no tail of a longer one. Text beyond
// the capacity is cut, and a text that fills the field has no zero after it.
void PageFixture::overwrite_session_text(std::string_view text) {
  std::size_t size = std::min(text.size(), session_capacity_);
  std::memset(page() + session_offset_, 0, session_capacity_);
  std::memcpy(page() + session_offset_, text.data(), size);
}

// The counter moves after the text is in place and becomes 1 on the first call.
void PageFixture::set_session_yaml(std::string_view text) {
  overwrite_session_text(text);
  write_header_i32(L::kSessionInfoUpdate, ++session_update_);
}

// Replaces the whole status word, not just one bit, and signals so that a waiting client can
// notice the change without a new tick.
void PageFixture::set_connected(bool connected) {
  write_header_i32(L::kStatus, connected ? L::kStatusConnected : 0);
  signal();
}

void PageFixture::signal() const {
  if (event_) event_->signal();
}

// `offset` counts from the start of the page and isn't checked against its size. It also reaches
// descriptors and variable headers, not only the fixed header fields.
void PageFixture::write_header_i32(std::uint64_t offset, std::int32_t value) {
  std::memcpy(page() + offset, &value, sizeof(value));
}

std::int32_t PageFixture::read_header_i32(std::uint64_t offset) const {
  std::int32_t value;
  std::memcpy(&value, page() + offset, sizeof(value));
  return value;
}

}  // namespace dashvane::iracing::testing
