/*
 * Hashes the bytes in one OpenSSL call, then writes each digest byte as two hex digits, so 0x0a
 * becomes "0a".
 */
#include "digest/sha256.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace vantorel {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace vantorel
