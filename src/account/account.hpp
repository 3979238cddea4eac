// The user's web-service account on this machine: the identifier the web service knows this
// machine by, and the keeping of the sign-in token in the user's secret store.
#pragma once

#include "platform/credentials.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::account {

// The name of the sign-in token in the secret store.
inline constexpr std::string_view kTokenName = "session-token";
// Longer texts are not tokens of the web service; refusing them keeps the store small.
inline constexpr std::size_t kMaxTokenBytes = 8192;

// The stable per-machine identifier sent as `hardwareId`: the SHA-256 of the machine id after
// an application salt, in lower-case hex. The raw id never leaves the machine, and the hash is
// of no use to another application that knows the same machine id.
std::string hardware_id_of(std::string_view machine_id);

// The secret store of the sign-in token; the mutex makes each command's read or write whole.
struct TokenVault {
  explicit TokenVault(std::unique_ptr<platform::credentials::Store> s) : store(std::move(s)) {}
  std::mutex mutex;  // guards store
  std::unique_ptr<platform::credentials::Store> store;
};

// The desktop's store for application `identifier`, its fallback files in
// <roaming data>/vantorel/secrets.
std::shared_ptr<TokenVault> desktop_token_vault(const std::string& identifier);

}  // namespace vantorel::account
