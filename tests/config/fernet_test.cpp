/*
 * Checks the Fernet token code against JSON vector files and by round trips. The verify and
 * generate vectors fix exact tokens for a given secret, time and IV, and the invalid vectors must
 * be refused unless only their time is wrong. Altering any token byte, or using another key, must
 * make decryption fail with a reason. The base64url and lenient base64 decoders are checked case
 * by case for padding, alphabet and blanks.
 */
#include "config/fernet.h"

#include <chrono>
#include <filesystem>

#include <QDateTime>
#include <QString>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_env.h"

using ::testing::HasSubstr;
namespace fernet = qx::fernet;

namespace {

// Reads one vector file from the folder named by QX_FERNET_VECTORS and parses it as JSON; a
// missing or malformed file fails the test that asked for it.
nlohmann::json vectors(const std::string& name) {
    return nlohmann::json::parse(qx::test::read_file(std::filesystem::path(QX_FERNET_VECTORS) / name));
}

// Turns the vectors' ISO "now" text into whole seconds since the epoch, the form encrypt takes for
// its timestamp.
std::uint64_t seconds_of(const std::string& iso) {
    return static_cast<std::uint64_t>(QDateTime::fromString(QString::fromStdString(iso), Qt::ISODate).toSecsSinceEpoch());
}

TEST(FernetVectors, VerifyOpens) {
    const auto cases = vectors("verify.json");
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const auto plain = fernet::decrypt(c["token"].get<std::string>(), c["secret"].get<std::string>());
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_EQ(*plain, c["src"].get<std::string>());
    }
}

// Fixing the timestamp and the 16-entry IV makes encrypt deterministic, so the token must equal
// the vector byte for byte.
TEST(FernetVectors, GenerateGivesTheSameToken) {
    const auto cases = vectors("generate.json");
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        fernet::Iv iv{};
        ASSERT_EQ(c["iv"].size(), iv.size());
        for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = c["iv"][i].get<unsigned char>();
        const auto token = fernet::encrypt(c["src"].get<std::string>(), c["secret"].get<std::string>(),
                                           seconds_of(c["now"].get<std::string>()), iv);
        ASSERT_TRUE(token);
        EXPECT_EQ(*token, c["token"].get<std::string>());
    }
}

// decrypt is called without a time-to-live or clock check, so the far-future and expired cases are
// well formed and must open; the other six must be refused with a non-empty reason.
TEST(FernetVectors, InvalidAreRefusedExceptTheTimeOnlyCases) {
    const auto cases = vectors("invalid.json");
    ASSERT_EQ(cases.size(), 8u);
    int opened = 0;
    for (const auto& c : cases) {
        const std::string desc = c["desc"].get<std::string>();
        // rfind at position 0 is a prefix test, so every description that starts with "far-future
        // TS" counts as time-only.
        const bool time_only = desc.rfind("far-future TS", 0) == 0 || desc == "expired TTL";
        const auto plain = fernet::decrypt(c["token"].get<std::string>(), c["secret"].get<std::string>());
        if (time_only) {
            EXPECT_TRUE(plain) << desc << ": " << plain.error();
            opened += plain ? 1 : 0;
        } else {
            EXPECT_FALSE(plain) << desc;
            EXPECT_FALSE(plain.error().empty()) << desc;
        }
    }
    // Exactly two time-only cases must have opened, which also catches a description that no
    // longer matches.
    EXPECT_EQ(opened, 2);
}

TEST(Fernet, RoundTripWithRandomIvAndCurrentTime) {
    const std::string key = fernet::generate_key();
    // 32 key bytes make 11 base64 groups of 4 characters, so 44 characters with one '=' of
    // padding.
    ASSERT_EQ(key.size(), 44u);
    const std::string text = "MONGODB_HOST=db.example\nMONGODB_PASSWORD=şifre=1\n";
    const auto before = std::chrono::system_clock::now();
    const auto a = fernet::encrypt(text, key);
    const auto b = fernet::encrypt(text, key);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);  // fresh IV each time
    EXPECT_EQ(fernet::decrypt(*a, key), text);
    EXPECT_EQ(fernet::decrypt(*b, key), text);
    EXPECT_EQ(fernet::decrypt(*a + "\n", key), text);  // a token file may end in a line feed

    // The decoded token starts with one version byte, followed by an 8-byte big-endian timestamp
    // at offsets 1 to 8.
    const auto raw = fernet::base64url_decode(*a);
    ASSERT_TRUE(raw);
    std::uint64_t stamp = 0;
    for (int i = 1; i <= 8; ++i) stamp = (stamp << 8) | static_cast<unsigned char>((*raw)[i]);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    // Five seconds of slack covers the time between reading the clock and encrypting.
    EXPECT_NEAR(static_cast<double>(stamp), static_cast<double>(now), 5.0);

    // Empty text, exactly one 16-byte block and 1000 NUL bytes check padding at its edges and that
    // embedded zeros survive.
    for (const std::string& plain : {std::string(), std::string(16, 'x'), std::string(1000, '\0')}) {
        const auto token = fernet::encrypt(plain, key);
        ASSERT_TRUE(token);
        EXPECT_EQ(fernet::decrypt(*token, key), plain);
    }
}

TEST(Fernet, EveryAlteredByteAndAnotherKeyAreRefused) {
    const std::string key = fernet::generate_key();
    const auto token = fernet::encrypt("KEY=value", key);
    ASSERT_TRUE(token);
    const std::string raw = *fernet::base64url_decode(*token);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        std::string altered = raw;
        // Flipping the lowest bit of each byte in turn covers the version, timestamp, IV,
        // ciphertext and signature alike.
        altered[i] = static_cast<char>(altered[i] ^ 0x01);
        EXPECT_FALSE(fernet::decrypt(fernet::base64url_encode(altered), key)) << "byte " << i;
    }
    // Dropping the last byte or appending one also changes the length the signature covers, so
    // both must fail.
    EXPECT_FALSE(fernet::decrypt(fernet::base64url_encode(raw.substr(0, raw.size() - 1)), key));
    EXPECT_FALSE(fernet::decrypt(fernet::base64url_encode(raw + "x"), key));

    // A fresh random key still has the right length, so the refusal must come from the signature
    // check rather than the length check.
    EXPECT_THAT(fernet::decrypt(*token, fernet::generate_key()).error(), HasSubstr("signature"));
    EXPECT_THAT(fernet::decrypt(*token, "short").error(), HasSubstr("32 bytes"));
    EXPECT_FALSE(fernet::decrypt("", key));
}

// Encoding pads with '=' to a multiple of four and uses '-' and '_' for the two bytes 0xfb 0xff.
TEST(Fernet, Base64) {
    EXPECT_EQ(fernet::base64url_encode(""), "");
    EXPECT_EQ(fernet::base64url_encode("f"), "Zg==");
    EXPECT_EQ(fernet::base64url_encode("fo"), "Zm8=");
    EXPECT_EQ(fernet::base64url_encode("foo"), "Zm9v");
    EXPECT_EQ(fernet::base64url_encode("\xfb\xff"), "-_8=");

    struct Case {
        std::string text;
        std::optional<std::string> url;      // base64url_decode
        std::optional<std::string> lenient;  // base64_decode_lenient
    };
    // A single leftover character, "Zg=" and extra padding are refused by both decoders; the
    // lenient one alone takes '+' and '/' and surrounding blanks, but neither takes a blank inside
    // the text.
    const std::vector<Case> cases{
        {"Zm9v", "foo", "foo"},
        {"Zm8=", "fo", "fo"},
        {"Zm8", "fo", "fo"},
        {"Zg==", "f", "f"},
        {"Zg", "f", "f"},
        {"Zg=", std::nullopt, std::nullopt},
        {"Zm9v=", std::nullopt, std::nullopt},
        {"Z", std::nullopt, std::nullopt},
        {"Zg===", std::nullopt, std::nullopt},
        {"-_8=", "\xfb\xff", "\xfb\xff"},
        {"+/8=", std::nullopt, "\xfb\xff"},
        {" Zm9v\n", std::nullopt, "foo"},
        {"Zm 9v", std::nullopt, std::nullopt},
        {"Zm9v%", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fernet::base64url_decode(c.text), c.url) << c.text;
        EXPECT_EQ(fernet::base64_decode_lenient(c.text), c.lenient) << c.text;
    }
}

}  // namespace
