// The account commands. The token passes through these bodies only: it is never logged and
// never part of an error text.
#include "account/account.hpp"
#include "commands/bodies.hpp"

#include "shell/log.hpp"

namespace vantorel::commands {

namespace {

constexpr shell::log::Target kLog{"vantorel_lib::account"};

// Logs the store's message and answers with the same text as a JSON string, so `what` must be
// wording that holds no token.
shell::Reply refuse(std::string_view what, const platform::credentials::Error& error) {
  kLog.warn("{}: {}", what, error.message);
  return std::unexpected(shell::json(std::string(what) + ": " + error.message));
}

}  // namespace

shell::Reply get_machine_id() {
  auto id = platform::credentials::machine_id();
  if (!id) return refuse("Could not determine the machine identifier", id.error());
  return shell::json(account::hardware_id_of(*id));
}

shell::Reply auth_token_save(const std::string& token, const Vault& vault) {
  // Both checks run before the lock and the store, so a refused token leaves the stored one as it
  // was. Exactly 8192 bytes pass; 8193 are refused.
  if (token.empty()) return std::unexpected(shell::json("The sign-in token is empty"));
  if (token.size() > account::kMaxTokenBytes) return std::unexpected(shell::json("The sign-in token is too long"));
  std::lock_guard lock(vault->mutex);
  if (auto saved = vault->store->save(account::kTokenName, token); !saved)
    return refuse("Failed to store the sign-in token", saved.error());
  kLog.info("Sign-in token stored");
  return shell::json(nullptr);
}

shell::Reply auth_token_load(const Vault& vault) {
  std::lock_guard lock(vault->mutex);
  auto token = vault->store->load(account::kTokenName);
  if (!token) return refuse("Failed to read the sign-in token", token.error());
  // Two layers: a store that could not be read was answered above, while an empty inner value
  // means no token is stored. That answers null as a success, so the caller can tell signed out
  // from a failed read.
  return *token ? shell::json(**token) : shell::json(nullptr);
}

shell::Reply auth_token_clear(const Vault& vault) {
  std::lock_guard lock(vault->mutex);
  if (auto erased = vault->store->erase(account::kTokenName); !erased)
    return refuse("Failed to clear the sign-in token", erased.error());
  kLog.info("Sign-in token cleared");
  return shell::json(nullptr);
}

}  // namespace vantorel::commands
