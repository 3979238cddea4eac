// SHA-256 in the form a pin and an identifier are written in.
#pragma once

#include <string>
#include <string_view>

namespace vantorel {

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace vantorel
