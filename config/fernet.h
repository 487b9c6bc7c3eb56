#pragma once
// Fernet tokens (version 0x80, 64-bit time stamp, 128-bit IV, AES-128-CBC with PKCS#7 padding,
// HMAC-SHA256 over all of it), on OpenSSL 3. Tokens are opened with no limit on their age.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qx::fernet {

using Iv = std::array<unsigned char, 16>;

// URL-safe base64 with "=" padding.
std::string base64url_encode(std::string_view bytes);
// URL-safe alphabet only; padding may be left out but must be right when present.
std::optional<std::string> base64url_decode(std::string_view text);
// Either alphabet (standard or URL-safe), padding optional, surrounding white space ignored.
std::optional<std::string> base64_decode_lenient(std::string_view text);

// A fresh random key (44 characters of URL-safe base64).
std::string generate_key();

// The plain text of `token` under `key` (the 44-character URL-safe base64 Fernet key), or why not.
// The signature is checked, in constant time, before anything is deciphered.
Result<std::string> decrypt(std::string_view token, std::string_view key);

// A token for `plain` stamped with the current time and a random IV.
Result<std::string> encrypt(std::string_view plain, std::string_view key);
// The same with a given time stamp (seconds since the epoch) and IV, for reproducible tokens.
Result<std::string> encrypt(std::string_view plain, std::string_view key, std::uint64_t timestamp, const Iv& iv);

}  // namespace qx::fernet
