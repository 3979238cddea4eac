#include "platform/atomic_file.hpp"
#include "platform/credentials.hpp"
#include "platform/paths.hpp"
#include "platform/user_file.hpp"

#include <openssl/rand.h>

#include <fmt/format.h>

namespace platform::credentials {

namespace {

// An id file holds 32 digits and a newline; a file much longer than that is no id file.
constexpr std::size_t kIdFileLimit = 1024;
constexpr std::string_view kKeptIdName = "machine-id";

}  // namespace

std::optional<std::string> read_machine_id(const std::vector<fs::path>& candidates, IdFile kind) {
  for (const auto& path : candidates) {
    // The system's ids are root's, and often links (/var/lib/dbus/machine-id to /etc/machine-id):
    // a link is followed there. The kept id lies in a user folder: what is planted there is
    // refused, never followed. Neither is waited on.
    const auto text = kind == IdFile::system ? read_installed_file(path, kIdFileLimit, Owner::root)
                                             : read_own_file(path, kIdFileLimit);
    if (!text) continue;
    std::string line = text->substr(0, text->find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    if (line.size() != 32) continue;
    bool hex = true;
    for (char& c : line) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
    // "uninitialized" and an all-zero id are what systemd leaves before the first boot.
    if (hex && line != std::string(32, '0')) return line;
  }
  return std::nullopt;
}

std::optional<std::string> system_machine_id() {
  return read_machine_id({"/etc/machine-id", "/var/lib/dbus/machine-id"}, IdFile::system);
}

std::expected<std::string, Error> machine_id() {
  if (auto id = system_machine_id()) return *id;
  const auto kept = paths::platform_root() / kKeptIdName;
  if (auto id = read_machine_id({kept}, IdFile::kept)) return *id;
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::unexpected(Error{false, "no random bytes for a machine id"});
  std::string id;
  for (unsigned char b : bytes) id += fmt::format("{:02x}", b);
  // Whole and on the disk: a reader never takes half an id for none and makes another, and the
  // id that the user's account knows this machine by outlives a power cut.
  if (auto ok = write_file_atomic(kept, id + "\n", {.mode = 0600, .sync = true, .create_parent = true}); !ok)
    return std::unexpected(Error{false, "cannot write " + kept.string() + ": " + ok.error().message()});
  return id;
}

std::vector<std::string> remove_machine_id_leftovers() {
  return remove_leftover_temporaries(paths::platform_root(), [](std::string_view name) { return name == kKeptIdName; });
}

}  // namespace platform::credentials
