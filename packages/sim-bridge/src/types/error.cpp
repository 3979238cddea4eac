/*
 * Turns a bridge error into a log line or into the JSON sent to the page. Both draw on one table
 * indexed by the error's kind, so a code and its prefix stay together.
 */
#include "sim_bridge/error.hpp"

#include <array>

namespace sim_bridge {

namespace {

struct Texts {
  std::string_view code, prefix;
};

// Rows stand in the order of the enum's values, as the value is the index.
constexpr std::array<Texts, 9> kTexts{{
    {"notConnected", "Not connected: "},
    {"unsupportedPlatform", "Unsupported platform: "},
    {"featureUnavailable", "Feature unavailable: "},
    {"parseError", "Parse error: "},
    {"timeout", "Timeout: "},
    {"adapterUnavailable", "Adapter unavailable: "},
    {"simulatorError", "Simulator error: "},
    {"internal", "Internal error: "},
    {"other", ""},
}};

const Texts& texts_of(BridgeErrorKind kind) {
  auto i = static_cast<std::size_t>(kind);
  // A value past the table gets the last row, "other", whose empty prefix leaves the message as it
  // is.
  return kTexts[i < kTexts.size() ? i : kTexts.size() - 1];
}

}  // namespace

std::string BridgeError::text() const { return std::string(texts_of(kind).prefix) + message; }

std::string_view type_code(BridgeErrorKind kind) { return texts_of(kind).code; }

// The page has always received the keys in alphabetical order.
shell::json to_json(const BridgeError& error) {
  shell::json out = shell::json::object();
  out["message"] = error.message;
  out["type"] = std::string(type_code(error.kind));
  return out;
}

}  // namespace sim_bridge
