/*
 * Checks a typed debug-console password against the configured one by comparing SHA-256 digests,
 * so the comparison always covers 32 bytes whatever the two lengths are.
 */
#include "app/console_password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace qx {
namespace {

bool sha256(const std::string& text, unsigned char (&digest)[32]) {
    std::size_t length = 0;
    // Succeeds only when the digest call works and reports exactly 32 bytes.
    return EVP_Q_digest(nullptr, "SHA256", nullptr, text.data(), text.size(), digest, &length) == 1 &&
           length == sizeof digest;
}

}  // namespace

bool console_password_matches(const std::string& answer, const std::string& configured) {
    if (configured.empty()) return false;
    unsigned char given[32];
    unsigned char wanted[32];
    if (!sha256(answer, given) || !sha256(configured, wanted)) return false;
    return CRYPTO_memcmp(given, wanted, sizeof given) == 0;
}

}  // namespace qx
