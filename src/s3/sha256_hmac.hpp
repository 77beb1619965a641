#pragma once
// The hashes of AWS Signature Version 4 (SHA-256, HMAC-SHA256) and their hexadecimal form, from
// OpenSSL's libcrypto.

#include <string>
#include <string_view>

namespace gridmill::s3 {

// SHA-256 digest of `data`: 32 raw bytes.
std::string sha256(std::string_view data);

// HMAC-SHA256 of `data` under `key`: 32 raw bytes, usable as the key of the next HMAC.
std::string hmac_sha256(std::string_view key, std::string_view data);

// Two lowercase hexadecimal digits per byte, high nibble first.
std::string hex_lower(std::string_view bytes);

}  // namespace gridmill::s3
