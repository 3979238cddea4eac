// The memory keyboard's record file, shared with the processes that read it back.
#include "platform/input.hpp"
#include "platform/user_file.hpp"
#include "shell/try.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace platform::input {

namespace fs = std::filesystem;

namespace {

std::size_t file_size(std::uint32_t capacity) {
  return sizeof(KeyRecordHeader) + std::size_t{capacity} * sizeof(KeyRecordEntry);
}

// The capacity of a record of ours that fits in `size` bytes; zero for anything else.
std::uint32_t valid_capacity(const KeyRecordHeader& header, std::size_t size) {
  // A capacity of zero is turned away like a foreign file, since append() and events() both take a
  // remainder by it.
  if (header.magic != kKeyRecordMagic || header.version != kKeyRecordVersion || header.capacity == 0) return 0;
  return file_size(header.capacity) <= size ? header.capacity : 0;
}

std::atomic_ref<std::uint64_t> shared_count(KeyRecordHeader& header) {
  return std::atomic_ref<std::uint64_t>(header.count);
}

}  // namespace

std::expected<fs::path, std::string> key_record_path() {
  return runtime_file("VANTOREL_INPUT_RECORD", "vantorel-keyboard", ".record");
}

// An existing valid record is opened with its events and its own capacity; `capacity` only sizes
// one written afresh. A file made for 3 entries and opened with 8 still wraps at 3.
std::expected<KeyRecord, std::string> KeyRecord::open(const fs::path& path, std::uint32_t capacity) {
  if (capacity == 0) return std::unexpected(std::string("a key record needs room for one event"));
  auto file = VANTOREL_TRY(LockedUserFile::open(path, "key record"));
  std::uint32_t kept = 0;
  if (static_cast<std::size_t>(file.size()) >= sizeof(KeyRecordHeader)) {
    KeyRecordHeader header{};
    if (::pread(file.fd(), &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header))
      kept = valid_capacity(header, static_cast<std::size_t>(file.size()));
  }
  const std::uint32_t used = kept ? kept : capacity;
  const std::size_t size = file_size(used);
  // Cutting to zero before growing drops the old bytes, so that the new length reads as zeros and
  // the magic stays absent until the header is filled in below.
  if (!kept && (::ftruncate(file.fd(), 0) != 0 || ::ftruncate(file.fd(), static_cast<off_t>(size)) != 0))
    return std::unexpected(file.error("cannot size"));
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd(), 0);
  if (mapped == MAP_FAILED) return std::unexpected(file.error("cannot map"));
  if (!kept) {
    auto& header = *static_cast<KeyRecordHeader*>(mapped);
    header.version = kKeyRecordVersion;
    header.capacity = used;
    header.count = 0;
    // Stored last, with release order, so the magic does not appear before the version, capacity
    // and count it vouches for.
    std::atomic_ref<std::uint32_t>(header.magic).store(kKeyRecordMagic, std::memory_order_release);
  }
  return KeyRecord(mapped, size);  // the mapping stays valid once the file is closed
}

// The source gives up its mapping, so that a single object unmaps it.
KeyRecord::KeyRecord(KeyRecord&& other) noexcept : mapping_(other.mapping_), size_(other.size_) {
  other.mapping_ = nullptr;
}

KeyRecord& KeyRecord::operator=(KeyRecord&& other) noexcept {
  if (this != &other) {
    if (mapping_) ::munmap(mapping_, size_);
    mapping_ = other.mapping_;
    size_ = other.size_;
    other.mapping_ = nullptr;
  }
  return *this;
}

KeyRecord::~KeyRecord() {
  if (mapping_) ::munmap(mapping_, size_);
}

KeyRecordEntry* KeyRecord::entries() const {
  return reinterpret_cast<KeyRecordEntry*>(static_cast<char*>(mapping_) + sizeof(KeyRecordHeader));
}

void KeyRecord::append(const KeyEvent& event) {
  auto& header = this->header();
  auto count = shared_count(header);
  // The load and the store below are separate steps, so a record takes one appender at a time.
  const std::uint64_t n = count.load(std::memory_order_relaxed);
  // The count is a running total, not an index: with capacity 4, event 5 (counting from zero)
  // overwrites slot 1. The entry goes in before the count that announces it.
  entries()[n % header.capacity] = {event.virtual_key, static_cast<std::uint8_t>(event.down ? 1 : 0), event.evdev_code};
  count.store(n + 1, std::memory_order_release);
}

std::uint64_t KeyRecord::count() const { return shared_count(header()).load(std::memory_order_acquire); }

std::vector<KeyEvent> KeyRecord::events() const {
  // Read once, so that later appends do not shift the range.
  const std::uint64_t total = count();
  const std::uint32_t capacity = header().capacity;
  const std::uint64_t kept = total < capacity ? total : capacity;
  std::vector<KeyEvent> out;
  out.reserve(kept);
  // With capacity 4 and a total of 6, n runs from 2 to 5 and reads slots 2, 3, 0, 1: oldest first.
  for (std::uint64_t n = total - kept; n < total; ++n) {
    const auto& entry = entries()[n % capacity];
    out.push_back({entry.virtual_key, entry.evdev_code, entry.down != 0});
  }
  return out;
}

}  // namespace platform::input
