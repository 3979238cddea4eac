/*
 * Hashes the machine id behind a fixed salt and builds the shared vault that the token commands
 * lock.
 */
#include "account/account.hpp"

#include "digest/sha256.hpp"

#include "platform/paths.hpp"

namespace vantorel::account {

std::string hardware_id_of(std::string_view machine_id) {
  // Changing the salt changes every machine's identifier.
  return sha256_hex("app.vantorel/hardware-id:" + std::string(machine_id));
}

std::shared_ptr<TokenVault> desktop_token_vault(const std::string& identifier) {
  return std::make_shared<TokenVault>(
      platform::credentials::desktop_store(identifier, platform::paths::roaming_data_dir() / "vantorel" / "secrets"));
}

}  // namespace vantorel::account
