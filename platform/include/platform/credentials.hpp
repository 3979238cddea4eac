// The user's credentials and the machine's identity, answered on Linux.
//
// A credential is kept where only the same user can read it back: in the desktop's Secret
// Service (libsecret over the session bus) when one answers, else in a file encrypted with
// AES-256-GCM whose key lies beside it, both readable by the owner only. The machine's identity
// is the system's machine id (systemd's /etc/machine-id), which stays the same across runs and
// users of one machine.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::credentials {

namespace fs = std::filesystem;

struct Error {
  // The store did not answer at all (no session bus, no Secret Service on it): another store
  // may be tried. Otherwise it answered and refused or failed.
  bool unavailable = false;
  std::string message;
};

// One secret text per name. Names are the application's own: lower-case letters, digits, "-"
// and "_", at most 64 characters; any other name is refused.
class Store {
 public:
  virtual ~Store() = default;
  virtual std::expected<void, Error> save(std::string_view name, std::string_view secret) = 0;
  // None when nothing is stored under the name.
  virtual std::expected<std::optional<std::string>, Error> load(std::string_view name) = 0;
  // Succeeds when nothing was stored.
  virtual std::expected<void, Error> erase(std::string_view name) = 0;
  // Removes what saves killed mid-write left behind (their temporary files), and gives their
  // names. Only while none of this store's saves runs: the caller holds what serialises them.
  virtual std::vector<std::string> remove_leftovers() { return {}; }
};

bool valid_name(std::string_view name);

// The Secret Service of the session bus; items carry the attributes application = `application`
// and name = the secret's name. Unavailable when the bus or the service is not there.
std::unique_ptr<Store> secret_service_store(std::string application);

// Files in `folder` (made with mode 0700): "<name>.secret" holds the encrypted secret and
// "<name>.key" its random 256-bit key, both mode 0600. A key that another user owns or may read
// is not used.
std::unique_ptr<Store> encrypted_file_store(fs::path folder, std::string application);

// The desktop's store: the Secret Service, and the encrypted files when the service does not
// answer. A secret saved to the service removes its file copy, so a copy in the files is always
// the newer one (it was saved while the service was away): loading takes it first and moves it
// into the service when that answers, else takes the service's; erasing clears both.
std::unique_ptr<Store> desktop_store(std::string application, fs::path folder);
// The same rules over any service store and file store (the suites give a service of their own).
std::unique_ptr<Store> desktop_store(std::unique_ptr<Store> service, std::unique_ptr<Store> files);

// Which files hold a machine id: the system's own (root's, and often links), or the one this
// program keeps under the platform root (this user's, never read through a link).
enum class IdFile { system, kept };

// The first readable machine id among `candidates`, files of `kind` of a kilobyte at most: 32 hexadecimal digits on the
// first line (lower-cased); none when no candidate holds one.
std::optional<std::string> read_machine_id(const std::vector<fs::path>& candidates, IdFile kind);
// The system's: /etc/machine-id, else /var/lib/dbus/machine-id.
std::optional<std::string> system_machine_id();
// The system's machine id; on a system without one (some containers), a random id made once and
// kept as "machine-id" under the platform root. Fails only when that file cannot be written.
std::expected<std::string, Error> machine_id();
// Removes the temporaries that a write of the kept machine id, killed mid-way, left under the
// platform root, and gives their names; for a start, before anything asks for the id.
std::vector<std::string> remove_machine_id_leftovers();

}  // namespace platform::credentials
