// The bridge's one error type: a kind and a message. The page receives it as
// {"message": ..., "type": ...}; log lines show its display text, a prefix per kind followed by
// the message.
#pragma once

#include "shell/json.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace sim_bridge {

// The page knows all nine kinds; no failure of this bridge is of UnsupportedPlatform,
// AdapterUnavailable or SimulatorError yet, so they have no maker below.
enum class BridgeErrorKind : std::uint8_t {
  NotConnected,
  UnsupportedPlatform,
  FeatureUnavailable,
  ParseError,
  Timeout,
  AdapterUnavailable,
  SimulatorError,
  Internal,
  Other,
};

struct BridgeError {
  BridgeErrorKind kind = BridgeErrorKind::Other;
  std::string message;

  static BridgeError not_connected(std::string m) { return {BridgeErrorKind::NotConnected, std::move(m)}; }
  static BridgeError feature_unavailable(std::string m) { return {BridgeErrorKind::FeatureUnavailable, std::move(m)}; }
  static BridgeError parse_error(std::string m) { return {BridgeErrorKind::ParseError, std::move(m)}; }
  static BridgeError timeout(std::string m) { return {BridgeErrorKind::Timeout, std::move(m)}; }
  static BridgeError internal(std::string m) { return {BridgeErrorKind::Internal, std::move(m)}; }
  static BridgeError other(std::string m) { return {BridgeErrorKind::Other, std::move(m)}; }

  // "Not connected: <message>", ..., the message alone for Other.
  std::string text() const;

  friend bool operator==(const BridgeError&, const BridgeError&) = default;
};

// "notConnected", "unsupportedPlatform", ...
std::string_view type_code(BridgeErrorKind kind);

// {"message": <message>, "type": <code>}, in that order.
shell::json to_json(const BridgeError& error);

// A fallible bridge operation.
template <class T>
using BridgeResult = std::expected<T, BridgeError>;

}  // namespace sim_bridge

template <>
struct fmt::formatter<sim_bridge::BridgeError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const sim_bridge::BridgeError& error, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(error.text(), ctx);
  }
};
