/*
 * Implements Fernet tokens with OpenSSL. A key is 32 bytes in URL-safe base64, split into a
 * signing half and an encryption half. A token is the version byte, an eight-byte big-endian time
 * stamp, a 16-byte IV, the AES-128-CBC cipher text and an HMAC-SHA256 over everything before it,
 * all in URL-safe base64. encrypt builds and signs that layout; decrypt checks lengths, version
 * and signature before it deciphers.
 */
#include "config/fernet.h"

#include <chrono>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace qx::fernet {
namespace {

constexpr unsigned char kVersion = 0x80;
constexpr std::size_t kHeader = 1 + 8 + 16;  // version, time stamp, IV
constexpr std::size_t kMac = 32;
constexpr std::size_t kBlock = 16;
constexpr std::size_t kMaxPlain = 1u << 30;  // OpenSSL counts in int

const char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives the six-bit value of a character, or -1; url admits - and _, standard admits + and /, and
// the lenient decoder admits both.
int sextet(char c, bool url, bool standard) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (url && c == '-') return 62;
    if (url && c == '_') return 63;
    if (standard && c == '+') return 62;
    if (standard && c == '/') return 63;
    return -1;
}

// Trailing '=' are counted and dropped, at most two. Padding is optional, but when present the
// padded length must be a multiple of four.
std::optional<std::string> decode(std::string_view text, bool url, bool standard) {
    std::size_t end = text.size();
    std::size_t padding = 0;
    while (end > 0 && text[end - 1] == '=') {
        --end;
        ++padding;
    }
    if (padding > 2) return std::nullopt;
    // One leftover character holds only six bits, less than a byte, so a length of 4n + 1 cannot
    // be valid.
    if (end % 4 == 1) return std::nullopt;
    if (padding > 0 && (end + padding) % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(end * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const int value = sextet(text[i], url, standard);
        if (value < 0) return std::nullopt;
        // A byte is taken once eight bits are present; bits shifted out of the unsigned buffer do
        // not matter, because only the eight bits above the count are read. Example: two
        // characters give 12 bits, so one byte is output and four bits are dropped.
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

std::string_view trim_blanks(std::string_view text) {
    const char* blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

struct Keys {
    std::string signing;     // first 16 bytes
    std::string encryption;  // last 16 bytes
};

Result<Keys> split_key(std::string_view key) {
    auto raw = base64url_decode(trim_blanks(key));
    // Blanks around the key are trimmed first; anything but exactly 32 decoded bytes is refused.
    if (!raw || raw->size() != 32) return fail("the Fernet key must be 32 bytes of URL-safe base64");
    return Keys{raw->substr(0, 16), raw->substr(16)};
}

bool hmac_sha256(const std::string& key, const unsigned char* data, std::size_t size, unsigned char out[32]) {
    unsigned int length = 0;
    return HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, size, out, &length) != nullptr &&
           length == 32;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each group of three bytes becomes four characters. A tail of one byte gives two characters
    // and "==", a tail of two bytes three characters and "=". Example: a 32-byte key is ten groups
    // plus two bytes, 44 characters.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kUrlAlphabet[(n >> 18) & 63];
        out += kUrlAlphabet[(n >> 12) & 63];
        out += kUrlAlphabet[(n >> 6) & 63];
        out += kUrlAlphabet[n & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += kUrlAlphabet[(n >> 18) & 63];
        out += kUrlAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kUrlAlphabet[(n >> 18) & 63];
        out += kUrlAlphabet[(n >> 12) & 63];
        out += kUrlAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) { return decode(text, true, false); }

std::optional<std::string> base64_decode_lenient(std::string_view text) { return decode(trim_blanks(text), true, true); }

std::string generate_key() {
    unsigned char raw[32];
    // An empty string is returned when no random bytes are available.
    if (RAND_bytes(raw, sizeof raw) != 1) return {};
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
}

Result<std::string> decrypt(std::string_view token, std::string_view key) {
    const auto keys = split_key(key);
    if (!keys) return fail(keys.error());
    const auto data = base64url_decode(trim_blanks(token));
    // The size check on the decoded bytes keeps the int counts passed to OpenSSL in range.
    if (data && data->size() > kMaxPlain) {
        return fail("the token is too long");
    }
    if (!data) {
        return fail("the token is not URL-safe base64");
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data->data());
    // Lengths and the version byte are public; they are checked before the signature.
    if (data->size() < kHeader + kBlock + kMac || bytes[0] != kVersion) {
        return fail("the token is malformed");
    }
    const std::size_t signed_size = data->size() - kMac;
    unsigned char expected[kMac];
    if (!hmac_sha256(keys->signing, bytes, signed_size, expected)) {
        return fail("cannot compute the token signature");
    }
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (CRYPTO_memcmp(expected, bytes + signed_size, kMac) != 0) {
        return fail("the token signature does not match (wrong key or altered token)");
    }
    const std::size_t cipher_size = signed_size - kHeader;
    if (cipher_size % kBlock != 0) {
        return fail("the token's cipher text is not a whole number of blocks");
    }

    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::string plain(cipher_size + kBlock, '\0');
    int written = 0;
    int final_written = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    // bytes + 9 skips the version byte and the time stamp, so the IV is read straight from the
    // header.
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(keys->encryption.data()), bytes + 9) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out, &written, bytes + kHeader, static_cast<int>(cipher_size)) != 1) {
        return fail("cannot decipher the token");
    }
    // The final step checks and strips the PKCS#7 padding, so written + final_written is the plain
    // text's length.
    if (EVP_DecryptFinal_ex(ctx.get(), out + written, &final_written) != 1) {
        return fail("the token's padding is invalid");
    }
    plain.resize(static_cast<std::size_t>(written + final_written));
    return plain;
}

Result<std::string> encrypt(std::string_view plain, std::string_view key) {
    Iv iv;
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) {
        return fail("no random bytes for the IV");
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return encrypt(plain, key, static_cast<std::uint64_t>(now.count()), iv);
}

// With a given time stamp and IV the token is fully determined, so the same inputs always give the
// same token.
Result<std::string> encrypt(std::string_view plain, std::string_view key, std::uint64_t timestamp, const Iv& iv) {
    const auto keys = split_key(key);
    if (!keys) return fail(keys.error());
    if (plain.size() > kMaxPlain) {
        return fail("the text is too long");
    }
    std::string data;
    data.reserve(kHeader + plain.size() + kBlock + kMac);
    data.push_back(static_cast<char>(kVersion));
    // Most significant byte first.
    for (int shift = 56; shift >= 0; shift -= 8) data.push_back(static_cast<char>((timestamp >> shift) & 0xFF));
    data.append(reinterpret_cast<const char*>(iv.data()), iv.size());

    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // PKCS#7 padding adds 1 to 16 bytes, so plain size + 16 always holds the cipher text; a 5-byte
    // text gives one 16-byte block.
    std::string cipher(plain.size() + kBlock, '\0');
    int written = 0;
    int final_written = 0;
    auto* out = reinterpret_cast<unsigned char*>(cipher.data());
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(keys->encryption.data()), iv.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + written, &final_written) != 1) {
        return fail("cannot encipher the text");
    }
    data.append(cipher.data(), static_cast<std::size_t>(written + final_written));

    unsigned char mac[kMac];
    // The signature covers version, time stamp, IV and cipher text, the same span decrypt checks.
    if (!hmac_sha256(keys->signing, reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac)) {
        return fail("cannot sign the token");
    }
    data.append(reinterpret_cast<const char*>(mac), kMac);
    // Example: a 5-byte text makes 25 + 16 + 32 = 73 bytes, which encode to 100 characters.
    return base64url_encode(data);
}

}  // namespace qx::fernet
