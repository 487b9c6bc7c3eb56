#pragma once
// Test servers that speak HTTPS: a throwaway self-signed certificate.
#include <filesystem>
#include <string>

namespace qx::test {

struct TlsFiles {
    std::filesystem::path certificate;
    std::filesystem::path private_key;
};

// A self-signed certificate for 127.0.0.1 and localhost, made with OpenSSL and written as PEM files
// `<stem>cert.pem` and `<stem>key.pem` into `folder`.
TlsFiles make_self_signed_certificate(const std::filesystem::path& folder, const std::string& stem = "");

}  // namespace qx::test
