// Named shared memory and named events, as the simulators publish them.
//
// A Windows mapping name ("Local\IRSDKMemMapFileName") is the file of the same name, without
// its "Local\" or "Global\" prefix, in the shm folder: /dev/shm, where Linux bridges of Wine
// games publish the pages, or the folder named by VANTOREL_SHM_DIR (test suites point it at a
// temporary folder of their own). A named event is the POSIX semaphore "/<name>".
//
// Such bridges publish the mapping but not its event, so an event that does not exist beside a
// mapping that does is opened as one whose waits simply time out; readers then poll, as they
// do after every wait anyway.
//
// Unlike a Windows session's named objects, /dev/shm is shared by every user of the machine: only
// pages and semaphores owned by this process's own user are opened, so no other local user can
// feed the program telemetry or wake its readers. Another user's page is refused like a missing
// one; another user's semaphore counts as no semaphore.
#pragma once

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform::shm {

// VANTOREL_SHM_DIR when set and not empty, else /dev/shm.
std::filesystem::path folder();

// "Local\X" and "Global\X" give "X"; any other name is kept. The result is checked by
// `path_for`: a name that would leave the folder ("..", "/") has no path.
std::string local_name(std::string_view windows_name);

// The file that holds the mapping, or an error for a name that is empty or would name a file
// outside the folder.
std::expected<std::filesystem::path, std::string> path_for(std::string_view windows_name);

// True when the mapping's file exists, is ours and is not empty (a probe; nothing stays open).
bool exists(std::string_view windows_name);

// True when the mapping's file exists and belongs to another user: it is never opened, and a
// caller waiting for the page can say why instead of waiting for ever.
bool owned_by_another_user(std::string_view windows_name);

enum class Access { read_only, read_write };

// One mapped named page. The file descriptor is closed as soon as the page is mapped (the
// mapping keeps the page alive); the page is unmapped when the Mapping goes.
class Mapping {
 public:
  // Maps the whole existing page. Fails (with a text) when it does not exist, belongs to another
  // user, is empty or cannot be mapped; callers that wait for a simulator retry.
  static std::expected<Mapping, std::string> open(std::string_view windows_name, Access access = Access::read_only);

  // For fixtures: creates the page (or resizes an existing one) to `size` zero bytes and maps
  // it read-write.
  static std::expected<Mapping, std::string> create(std::string_view windows_name, std::size_t size);

  // For fixtures: removes the page's file. Existing mappings stay valid.
  static void remove(std::string_view windows_name);

  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();

  // Another process writes the page at any time and may cut it short: read it only through
  // `copy_out` and `load_acquire_u32`.
  const std::byte* data() const { return data_; }
  // Null for a read-only mapping.
  std::byte* mutable_data() const { return writable_ ? data_ : nullptr; }
  std::size_t size() const { return size_; }

  // Whether the page's name still names the file this mapping was made from. A simulator that
  // quits removes its page, and a new run makes another: the mapping stays readable, but nobody
  // writes it any more. One stat of the name; false for a moved-from mapping.
  bool published() const;

  // The file a mapping was made from: its path and identity at the time.
  struct Origin {
    std::filesystem::path path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };

 private:
  Mapping(std::byte* data, std::size_t size, bool writable, Origin origin)
      : data_(data), size_(size), writable_(writable), origin_(std::move(origin)) {}
  void release() noexcept;

  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  bool writable_ = false;
  Origin origin_;
};

// Reads out of a page mapped by `Mapping`. The publisher may cut the page's file short at any
// moment (a truncate, or a re-create with O_TRUNC), and a plain load past its new end would end
// the process with SIGBUS. These reads end instead and report it: false (or nothing) means the
// bytes are no longer there, and what was copied so far must not be used. They read any other
// readable memory as memcpy would, so code that takes a span of a page can be tested with a
// plain buffer.
#if defined(__x86_64__)
// The copy itself, in a few instructions of platform/shm's own that the SIGBUS handler knows;
// called directly, because field readers take one small value at a time.
extern "C" int vantorel_page_copy(void* destination, const void* source, std::size_t size);
inline bool copy_out(void* destination, const std::byte* source, std::size_t size) {
  return size == 0 || vantorel_page_copy(destination, source, size) != 0;
}
#else
bool copy_out(void* destination, const std::byte* source, std::size_t size);
#endif
// A 32-bit word loaded with acquire order (a publisher's version counter); nothing when gone.
std::optional<std::uint32_t> load_acquire_u32(const std::byte* word);

// One plain value (a page's field) at `source`; nothing when gone. Readers that walk a page a
// field at a time call this for every field, so on x86-64 a value of 1, 2, 4 or 8 bytes is one
// load written in place: each such load records its own address, where to go on a fault and how
// many bytes it reads in the section vantorel_page_loads (an entry in the group of the function
// that holds it, so an inline copy the linker drops takes its entry along), and the SIGBUS
// handler looks the faulting instruction up there. Nothing refers to the table but its bounds, so
// its section is marked to be retained: a link that collects unused sections would drop it
// whole (lld does by default), and every such load would then end the process on a cut page.
// The address is always in rsi, so the handler can tell a fault of these bytes from any other
// SIGBUS at the same instruction. The memory operand tells the compiler which bytes are read, so
// the load keeps its place around fences like any other read of them. It is volatile as well:
// GCC drops an asm goto whose outputs go unused, which here would turn "gone" into "there".
template <class T>
requires std::is_trivially_copyable_v<T>
[[gnu::always_inline]] inline std::optional<T> load(const std::byte* source) {
#if defined(__x86_64__)
  if constexpr (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8) {
    using Word =
        std::conditional_t<sizeof(T) == 1, std::uint8_t,
                           std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                              std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    struct Bytes {
      unsigned char bytes[sizeof(T)];
    };
    Word word;
    asm volatile goto(
        "0: mov%z0 (%2), %0\n\t"
        ".pushsection vantorel_page_loads, \"a?R\"\n\t"
        ".balign 4\n\t"
        ".long 0b - ., %l[gone] - ., %c3\n\t"
        ".popsection"
        : "=r"(word)
        : "m"(*reinterpret_cast<const Bytes*>(source)), "S"(source), "i"(sizeof(Word))
        :
        : gone);
    return std::bit_cast<T>(word);
  gone:
    return std::nullopt;
  }
#endif
  T value;
  if (!copy_out(&value, source, sizeof value)) return std::nullopt;
  return value;
}

// Installs the SIGBUS handler that these reads rely on (once; every Mapping does it).
void guard_page_reads();

// The semaphore name of a named event: "/" and the local name. When VANTOREL_SHM_DIR names a
// folder other than /dev/shm, a short tag of that folder is appended, because semaphores are
// process-wide names and suites that run in parallel must not share their events.
std::string semaphore_name(std::string_view windows_name);

// A named event (auto-reset, as the simulators use them: one wait consumes one signal).
class Event {
 public:
  // Opens the event's semaphore. When it does not exist (or is another user's) but the mapping
  // `beside_mapping` exists, the result is an event whose waits time out; otherwise the error
  // names the event.
  static std::expected<Event, std::string> open(std::string_view windows_name, std::string_view beside_mapping = {});

  // For fixtures: creates the semaphore (count 0) when it is missing, and opens it.
  static std::expected<Event, std::string> create(std::string_view windows_name);

  // For fixtures: unlinks the semaphore. Open events stay usable.
  static void remove(std::string_view windows_name);

  Event(Event&& other) noexcept;
  Event& operator=(Event&& other) noexcept;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();

  // Waits until the event is signalled or `timeout` has passed; true when it was signalled.
  bool wait(std::chrono::milliseconds timeout) const;

  // Signals the event once. Does nothing on an event whose waits only time out.
  void signal() const;

  // True when no semaphore stands behind this event.
  bool times_out_only() const { return semaphore_ == nullptr; }

 private:
  explicit Event(void* semaphore) : semaphore_(semaphore) {}
  void release() noexcept;

  void* semaphore_ = nullptr;  // sem_t*, kept opaque so that callers need no POSIX header
};

}  // namespace platform::shm
