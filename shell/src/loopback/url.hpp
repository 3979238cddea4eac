// The parts of a request target the loopback host reads: its path, its query's values and the
// percent-escapes in both.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell::loopback {

// `in` with each "%XX" replaced by its byte; none when an escape is cut short or not hex.
std::optional<std::string> percent_decode(std::string_view in);

// The target without its query.
std::string_view target_path(std::string_view target);

// The decoded value of the first `key=value` of the target's query; empty when there is none or
// it does not decode.
std::string query_param(std::string_view target, std::string_view key);

}  // namespace shell::loopback
