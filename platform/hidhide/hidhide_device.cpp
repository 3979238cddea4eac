#include "platform/hidhide.hpp"

#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"
#include "platform/user_file.hpp"
#include "platform/utf16.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

namespace platform::hidhide {

void reconcile_grabs(bool active, const std::vector<std::string>& blacklist);

namespace {

namespace fs = std::filesystem;

constexpr char kMagic[4] = {'V', 'H', 'H', '1'};

// What the driver holds: the two lists as their last written buffers and the flag.
struct State {
  bool active = false;
  std::vector<std::uint8_t> whitelist;
  std::vector<std::uint8_t> blacklist;
};

std::uint32_t win32_from_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return kErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case EROFS: return kErrorAccessDenied;
    default: return kErrorGenFailure;
  }
}

// Every call works under an exclusive lock of the folder's lock file, so a read and the write of
// another handle never interleave within one call. Another program of the user's may plant links,
// FIFOs or files of others among the folder's files: none is ever followed, waited on or used
// (Access is denied).
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder) {
    auto file = open_own_file(folder / "lock", O_RDWR | O_CREAT);
    if (!file) {
      error_ = file.error().error;
    } else if (::flock(file->get(), LOCK_EX) != 0) {
      error_ = errno;
    } else {
      file_ = std::move(*file);
    }
  }
  int error() const { return error_; }
  bool locked() const { return static_cast<bool>(file_); }

 private:
  FileDescriptor file_;
  int error_ = 0;
};

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::optional<std::vector<std::uint8_t>> take(std::span<const std::uint8_t>& in, std::size_t count) {
  if (in.size() < count) return std::nullopt;
  std::vector<std::uint8_t> bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(count));
  in = in.subspan(count);
  return bytes;
}

std::optional<std::uint32_t> take_u32(std::span<const std::uint8_t>& in) {
  auto bytes = take(in, 4);
  if (!bytes) return std::nullopt;
  return static_cast<std::uint32_t>((*bytes)[0] | ((*bytes)[1] << 8) | ((*bytes)[2] << 16) | ((*bytes)[3] << 24));
}

// The state file is ours, but it sits in a user folder: what is not a regular file of ours is not
// read (Access is denied), and a file that does not parse is a fault of the device
// (ERROR_GEN_FAILURE), never read past its end.
std::expected<State, std::uint32_t> load(const fs::path& folder) {
  const auto read = read_own_file(folder / "state");
  if (!read)
    return read.error().error == ENOENT ? std::expected<State, std::uint32_t>(State{})
                                        : std::unexpected(kErrorAccessDenied);
  std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(read->data()), read->size());
  auto magic = take(rest, 4);
  auto active = take(rest, 1);
  if (!magic || !std::equal(magic->begin(), magic->end(), kMagic) || !active) return std::unexpected(kErrorGenFailure);
  State state;
  state.active = (*active)[0] != 0;
  auto white_size = take_u32(rest);
  std::optional<std::vector<std::uint8_t>> white = white_size ? take(rest, *white_size) : std::nullopt;
  auto black_size = white ? take_u32(rest) : std::nullopt;
  std::optional<std::vector<std::uint8_t>> black = black_size ? take(rest, *black_size) : std::nullopt;
  if (!black) return std::unexpected(kErrorGenFailure);
  state.whitelist = std::move(*white);
  state.blacklist = std::move(*black);
  return state;
}

std::uint32_t store(const fs::path& folder, const State& state) {
  std::vector<std::uint8_t> bytes(std::begin(kMagic), std::end(kMagic));
  bytes.push_back(state.active ? 1 : 0);
  put_u32(bytes, static_cast<std::uint32_t>(state.whitelist.size()));
  bytes.insert(bytes.end(), state.whitelist.begin(), state.whitelist.end());
  put_u32(bytes, static_cast<std::uint32_t>(state.blacklist.size()));
  bytes.insert(bytes.end(), state.blacklist.begin(), state.blacklist.end());
  // Replaced whole, so that a reader never sees half a state, and on the disk before the call
  // answers: the lists are what the user chose to hide, and a state cut short by a power loss
  // would fail every later call of the device.
  const auto written =
      write_file_atomic(folder / "state", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        {.mode = 0600, .sync = true});
  return written ? 0 : win32_from_errno(written.error().value());
}

// A list buffer as the driver accepts it: whole UTF-16 units, ended by a NUL unit; an empty list
// is the single NUL, every other list ends in two.
bool valid_list(std::span<const std::uint8_t> input) {
  if (input.size() < 2 || input.size() % 2 != 0) return false;
  const std::size_t units = input.size() / 2;
  auto unit = [&](std::size_t i) { return input[2 * i] | (input[2 * i + 1] << 8); };
  if (unit(units - 1) != 0) return false;
  return units == 1 || unit(units - 2) == 0;
}

IoResult failure(std::uint32_t error, std::uint32_t bytes = 0) { return {false, bytes, error}; }

IoResult read_list(const std::vector<std::uint8_t>& list, std::span<std::uint8_t> output) {
  const auto needed = static_cast<std::uint32_t>(list.size());
  if (output.size() < list.size()) return failure(kErrorInsufficientBuffer, needed);
  std::copy(list.begin(), list.end(), output.begin());
  return {true, needed, 0};
}

}  // namespace

fs::path state_folder() { return paths::platform_root() / "hidhide"; }

fs::path udev_rules_folder() {
  const char* folder = std::getenv("VANTOREL_UDEV_RULES_DIR");
  return folder != nullptr && *folder != '\0' ? fs::path(folder) : fs::path("/etc/udev/rules.d");
}

std::expected<Device, std::uint32_t> Device::open(std::string_view name) {
  if (name != kDeviceName) return std::unexpected(kErrorFileNotFound);
  const fs::path folder = state_folder();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    if (!fs::exists(udev_rules_folder() / kAccessRuleName, ec)) return std::unexpected(kErrorFileNotFound);
    if (auto made = create_folders(folder); !made) return std::unexpected(win32_from_errno(made.error().value()));
  }
  if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) return std::unexpected(win32_from_errno(errno));
  const fs::path state = folder / "state";
  if (fs::symlink_status(state, ec).type() != fs::file_type::not_found) {
    if (auto file = open_own_file(state, O_RDWR); !file) return std::unexpected(win32_from_errno(file.error().error));
  }
  // Grabs are held by this process only; the first open after a start takes up the hiding that
  // the state file says is on.
  {
    FolderLock lock(folder);
    if (auto current = load(folder); current && lock.locked())
      reconcile_grabs(current->active, decode_multi_string(current->blacklist));
  }
  return Device(folder);
}

IoResult Device::control(std::uint32_t code, std::span<const std::uint8_t> input,
                         std::span<std::uint8_t> output) const {
  FolderLock lock(folder_);
  if (!lock.locked()) return failure(win32_from_errno(lock.error()));
  auto state = load(folder_);
  if (!state) return failure(state.error());
  switch (code) {
    case kGetWhitelist: return read_list(state->whitelist, output);
    case kGetBlacklist: return read_list(state->blacklist, output);
    case kGetActive:
      if (output.empty()) return failure(kErrorInsufficientBuffer, 1);
      output[0] = state->active ? 1 : 0;
      return {true, 1, 0};
    case kSetWhitelist:
    case kSetBlacklist: {
      if (!valid_list(input)) return failure(kErrorInvalidParameter);
      (code == kSetWhitelist ? state->whitelist : state->blacklist).assign(input.begin(), input.end());
      break;
    }
    case kSetActive:
      if (input.empty()) return failure(kErrorInvalidParameter);
      state->active = input[0] != 0;
      break;
    default: return failure(kErrorInvalidFunction);
  }
  if (const std::uint32_t error = store(folder_, *state); error != 0) return failure(error);
  if (code == kSetBlacklist || code == kSetActive)
    reconcile_grabs(state->active, decode_multi_string(state->blacklist));
  return {true, 0, 0};
}

std::vector<std::string> decode_multi_string(std::span<const std::uint8_t> buffer) {
  std::vector<std::string> entries;
  std::u16string current;
  for (char16_t unit : utf16le_units(buffer)) {
    if (unit != u'\0') {
      current.push_back(unit);
      continue;
    }
    if (current.empty()) break;
    entries.push_back(utf16_to_utf8(current));
    current.clear();
  }
  return entries;
}

std::string win32_message(std::uint32_t code) {
  switch (code) {
    case kErrorInvalidFunction: return "Incorrect function.";
    case kErrorFileNotFound: return "The system cannot find the file specified.";
    case kErrorAccessDenied: return "Access is denied.";
    case kErrorGenFailure: return "A device attached to the system is not functioning.";
    case kErrorInvalidParameter: return "The parameter is incorrect.";
    case kErrorInsufficientBuffer: return "The data area passed to a system call is too small.";
    default: return {};
  }
}

}  // namespace platform::hidhide
