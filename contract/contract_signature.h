#pragma once
// Ed25519 signatures over whole files, as page contracts are published: a deployment signs the
// file's bytes with its private key, every installation verifies them with the public key (PEM).
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace qx {

// Holds when `signature_base64` is a valid Ed25519 signature of `data` under `public_key_pem`.
// Anything else (no Ed25519 public key, bad base64, another key, other bytes) fails, saying which
// where it can tell.
Status verify_signature(const std::string& public_key_pem, const std::string& data, const std::string& signature_base64);

// The base64 signature of `data` under a PEM Ed25519 private key, or why not (not such a key).
Result<std::string> sign_data(const std::string& private_key_pem, const std::string& data);

struct KeyPair {
    std::string private_pem;
    std::string public_pem;
};
KeyPair make_key_pair();

}  // namespace qx
