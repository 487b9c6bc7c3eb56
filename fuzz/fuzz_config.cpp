// The configuration source: `.env` files and the enciphered configuration token (Fernet, its key
// material and the KEY=VALUE text inside). Input: the first byte chooses what the rest is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/fernet.h"
#include "config/secure_config.h"
#include "fuzz_support.h"

namespace {

const std::string& fernet_key() {
    static const std::string key = qx::fernet::generate_key();
    return key;
}

void env_file(const std::string& text) {
    // Only variables this input adds are removed again, so the environment does not grow.
    std::vector<std::string> added;
    for (const auto& entry : qx::SecureConfig::parse_config_text(text)) {
        if (!entry.first.empty() && entry.first.find('\0') == std::string::npos && !std::getenv(entry.first.c_str())) {
            added.push_back(entry.first);
        }
    }
    const auto file = qx::fuzz::scratch_file(".env");
    qx::fuzz::write_file(file, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    try {
        qx::SecureConfig::load_env_file(file);
    } catch (const std::runtime_error&) {
        // Not UTF-8: refused as a whole, as documented.
    }
    for (const auto& name : added) ::unsetenv(name.c_str());
}

void token(const std::string& text) {
    if (const auto plain = qx::fernet::decrypt(text, fernet_key())) (void)qx::SecureConfig::parse_config_text(*plain);
    (void)qx::fernet::base64url_decode(text);
    (void)qx::fernet::base64_decode_lenient(text);
}

void key_material(const std::string& text) {
    const auto key = qx::SecureConfig::fernet_key_from_material(text);
    if (!key) return;
    // Any key the material gives must make tokens that open again with it.
    const qx::fernet::Iv iv{};
    const auto made = qx::fernet::encrypt("MONGODB_HOST=127.0.0.1\n", *key, 1700000000, iv);
    if (!made) qx::fuzz::fail("a key from material cannot encrypt");
    const auto opened = qx::fernet::decrypt(*made, *key);
    if (!opened || *opened != "MONGODB_HOST=127.0.0.1\n") qx::fuzz::fail("a token made with the material's key does not open");
}

void round_trip(const std::string& text) {
    const qx::fernet::Iv iv{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const auto made = qx::fernet::encrypt(text, fernet_key(), 1700000000, iv);
    if (!made) qx::fuzz::fail("encrypt failed");
    const auto opened = qx::fernet::decrypt(*made, fernet_key());
    if (!opened || *opened != text) qx::fuzz::fail("a token does not give back its text");
    const auto config = qx::SecureConfig::parse_config_text(*opened);
    for (const auto& entry : config) {
        if (entry.first.find('\n') != std::string::npos) qx::fuzz::fail("a key across lines");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qx::fuzz::quiet_console();
    fernet_key();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest = qx::fuzz::text_of(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: env_file(rest); break;
    case 1: token(rest); break;
    case 2: key_material(rest); break;
    default: round_trip(rest); break;
    }
    return 0;
}
