#include "support/test_tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace qx::test {
namespace {

void add_extension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are the same certificate, as a self-signed one needs, and no config
    // database is set, so only what the value string spells out is used.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) throw std::runtime_error("X509V3_EXT_conf_nid failed");
    // The extension is appended at the end (-1), and the local copy is freed right after.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

template <typename Write>
void write_pem(const std::filesystem::path& path, Write write) {
    FILE* out = std::fopen(path.c_str(), "w");
    if (!out) throw std::runtime_error("cannot write " + path.string());
    write(out);
    std::fclose(out);
}

}  // namespace

TlsFiles make_self_signed_certificate(const std::filesystem::path& folder, const std::string& stem) {
    TlsFiles files{folder / (stem + "cert.pem"), folder / (stem + "key.pem")};
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (!key || !certificate) throw std::runtime_error("key generation failed");
    // The value 2 means X.509 version 3, which the extensions below require.
    X509_set_version(certificate, 2);
    // A fresh serial each time, so a client never mistakes one test's certificate for another's.
    unsigned char serial_bytes[8];
    RAND_bytes(serial_bytes, sizeof serial_bytes);
    std::int64_t serial = 1;
    // Each of the eight bytes is shifted in and the result masked to 62 bits, so the start value 1
    // is shifted out and the serial is always non-negative.
    for (unsigned char b : serial_bytes) serial = ((serial << 8) | b) & 0x3fffffffffffffffLL;
    ASN1_INTEGER_set_int64(X509_get_serialNumber(certificate), serial);
    // The start is one hour back so that a client clock running slightly behind still accepts it;
    // the end is 86400 seconds, one day, ahead.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    // A length of -1 reads the text up to its terminating zero, and location -1 appends the entry.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    // Reusing the subject name as the issuer name is what makes the certificate self-signed.
    X509_set_issuer_name(certificate, name);
    add_extension(certificate, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Signing comes after every field and extension, because the signature covers them all.
    X509_sign(certificate, key, EVP_sha256());

    // The lambdas capture by reference, so certificate and key are freed only after both files are
    // written.
    write_pem(files.certificate, [&](FILE* out) { PEM_write_X509(out, certificate); });
    write_pem(files.private_key,
              [&](FILE* out) { PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(certificate);
    EVP_PKEY_free(key);
    return files;
}

}  // namespace qx::test
