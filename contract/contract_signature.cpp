/*
 * Signs and verifies data with Ed25519 through OpenSSL's EVP interface, and makes new key pairs as
 * PEM text. read_key parses keys from PEM held in memory BIOs and accepts only Ed25519 keys. The
 * unique_ptr aliases free each OpenSSL object on every return path. sign_data gives a 64-byte
 * signature as base64, the form that verify_signature takes back after dropping white space.
 */
#include "contract/contract_signature.h"

#include <memory>
#include <stdexcept>

#include <QByteArray>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace qx {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Bio memory_bio(const std::string& text) {
    // A read-only BIO over the string's own buffer, with no copy, so `text` must outlive it.
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
}

Key read_key(const std::string& pem, bool private_key) {
    Bio bio = memory_bio(pem);
    EVP_PKEY* key = private_key ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    // Another key type, such as an RSA PEM, parses but is freed here, and the caller gets an empty
    // Key.
    if (key && EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return Key(key, &EVP_PKEY_free);
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // Copied out because the BIO owns that memory and frees it with itself.
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

Status verify_signature(const std::string& public_key_pem, const std::string& data, const std::string& signature_base64) {
    const Key key = read_key(public_key_pem, false);
    if (!key) return fail("the contract key is not an Ed25519 public key");
    // Line breaks and spaces are dropped: tools such as `openssl base64` wrap their output.
    QByteArray text = QByteArray::fromStdString(signature_base64);
    text.removeIf([](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
    // With AbortOnBase64DecodingErrors any character outside base64 fails the decoding rather than
    // being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // 64 bytes is the Ed25519 signature length, which is 88 base64 characters with padding.
    if (!decoded || decoded.decoded.size() != 64) return fail("the signature is not a base64 Ed25519 signature");
    // Ed25519 hashes internally: one-shot verification with no digest of our own.
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 needs a null digest and the one-shot EVP_DigestVerify; only a return of 1 counts as
    // a match, and errors count as a mismatch.
    const bool valid = context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                       EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(decoded.decoded.constData()),
                                        static_cast<std::size_t>(decoded.decoded.size()),
                                        reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    if (!valid) return fail("the signature does not match the contract key");
    return {};
}

Result<std::string> sign_data(const std::string& private_key_pem, const std::string& data) {
    const Key key = read_key(private_key_pem, true);
    if (!key) return fail("not an Ed25519 private key");
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signature[64];
    // In: the buffer's size; out: the bytes written, 64 for Ed25519.
    std::size_t length = sizeof signature;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1) {
        return fail("signing failed");
    }
    // toBase64 adds no line breaks: one line of 88 characters.
    return QByteArray(reinterpret_cast<const char*>(signature), static_cast<int>(length)).toBase64().toStdString();
}

KeyPair make_key_pair() {
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    Bio private_bio(BIO_new(BIO_s_mem()), &BIO_free);
    Bio public_bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!key || !private_bio || !public_bio ||
        PEM_write_bio_PrivateKey(private_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_PUBKEY(public_bio.get(), key.get()) != 1) {
        throw std::runtime_error("cannot make an Ed25519 key pair");
    }
    return {bio_text(private_bio.get()), bio_text(public_bio.get())};
}

}  // namespace qx
