/*
 * Exercises SecureConfig, which answers configuration lookups either from a Fernet token or from
 * the process environment filled in from a .env file and built-in defaults. A token comes from
 * set_encrypted_data or from TOKEN_FILE in the application directory, and opens with a key built
 * from ENCRYPTION_KEY material; a token that fails prints a warning and falls back to the
 * environment. The first lookup reads the configuration once and caches it until a new token is
 * installed. Each fixture test clears the configuration keys, the installed token and the
 * application directory so that no test sees another's cache.
 */
#include "config/secure_config.h"

#include <cstdlib>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/app_dir.h"
#include "config/fernet.h"
#include "support/test_env.h"

using ::testing::HasSubstr;
using ::testing::Not;
using qx::SecureConfig;
namespace fernet = qx::fernet;

namespace {

// 20 bytes of key material, and the Fernet key it makes: the bytes, then twelve filler bytes.
const std::string kMaterial20 = fernet::base64url_encode("twenty-bytes-of-key!");
// 20 bytes plus twelve '0' fillers make the 32 bytes a Fernet key needs;
// KeyMaterialIsFilledOrCutTo32Bytes shows _get_encryption_key builds exactly this from
// kMaterial20.
const std::string kKey20 = fernet::base64url_encode(std::string("twenty-bytes-of-key!") + std::string(12, '0'));

// Every test starts without a token, without the configuration keys in the environment and with
// an empty application directory of its own.
class ConfigTest : public ::testing::Test {
protected:
    // Installing no token also drops any cached configuration, so each test's first lookup reads
    // afresh.
    void SetUp() override {
        for (const auto& [key, value] : SecureConfig::environment_defaults()) ::unsetenv(key.c_str());
        ::unsetenv("QX_EXTRA");
        qx::set_application_directory(dir_.path());
        SecureConfig::set_encrypted_data(std::nullopt);
    }
    void TearDown() override {
        SecureConfig::set_encrypted_data(std::nullopt);
        qx::set_application_directory({});
        for (const auto& [key, value] : SecureConfig::environment_defaults()) ::unsetenv(key.c_str());
    }

    // Writes a file into this test's application directory, where the .env file and the token file
    // are looked for.
    void write(const std::string& name, const std::string& text) const { qx::test::write_file(dir_ / name, text); }

    // The dereference assumes encryption succeeds; with the default key the token opens through
    // kMaterial20.
    static std::string token_for(const std::string& text, const std::string& key = kKey20) {
        return *fernet::encrypt(text, key);
    }

    qx::test::TempDir dir_;
};

TEST(ConfigText, Parsing) {
    const std::string text =
        "# a comment\n"
        "\n"
        "no equals sign here\n"
        "  MONGODB_HOST   =   db.example.org  \n"
        "MONGODB_PASSWORD=pa=ss==word\n";
    // Keys and values are trimmed, the split happens at the first '=', and lines without '=' or
    // starting with '#' are skipped.
    EXPECT_EQ(SecureConfig::parse_config_text(text),
              (SecureConfig::Config{{"MONGODB_HOST", "db.example.org"}, {"MONGODB_PASSWORD", "pa=ss==word"}}));

    struct Case {
        std::string text;
        SecureConfig::Config expected;
    };
    // CRLF endings are accepted, a repeated key keeps its last value, keys are case-sensitive, an
    // empty key is kept, quotes are not removed, and a leading UTF-8 byte order mark is dropped.
    const std::vector<Case> cases{
        {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        {"A=1\nA=2\n", {{"A", "2"}}},
        {"a=1\nA=2", {{"a", "1"}, {"A", "2"}}},
        {"A=\n", {{"A", ""}}},
        {"=x\n", {{"", "x"}}},
        {"  # indented comment=1\n", {}},
        {"A=\"quoted\"\n", {{"A", "\"quoted\""}}},  // no quoting in the token's text
        {"\xEF\xBB\xBF" "A=1\n", {{"A", "1"}}},
        {"A=şifre ü\n", {{"A", "şifre ü"}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SecureConfig::parse_config_text(c.text), c.expected) << c.text;
}

// With no .env file and every configuration key unset, each lookup returns its built-in default;
// keys outside the defaults give nullopt, or the caller's default, or "" through get_config.
TEST_F(ConfigTest, EnvironmentSourceDefaults) {
    EXPECT_EQ(SecureConfig::get("MONGODB_PORT"), "27017");
    EXPECT_EQ(SecureConfig::get("MONGODB_PASSWORD"), "");
    EXPECT_EQ(SecureConfig::get("DEBUG_CONSOLE_PASSWORD", "caller"), "");  // always present here
    EXPECT_EQ(SecureConfig::get("MONGODB_HOST"), "127.0.0.1");
    EXPECT_EQ(SecureConfig::get("MONGODB_USERNAME"), "admin");
    EXPECT_EQ(SecureConfig::get("MONGODB_REGIONA_DB"), "placedex");
    EXPECT_EQ(SecureConfig::get("MONGODB_QUARRIX_DB"), "quarrix");
    EXPECT_EQ(SecureConfig::get("MAPS_BASE_URL"), "https://www.google.com");
    // A key whose built-in default is empty still counts as present, so the caller's "x" is
    // ignored.
    EXPECT_EQ(SecureConfig::get("UPDATE_API_URL", "x"), "");
    EXPECT_EQ(SecureConfig::get("CHROMEDRIVER_DOWNLOAD_URL", "x"), "");
    EXPECT_EQ(SecureConfig::get("NOT_A_KEY"), std::nullopt);
    EXPECT_EQ(SecureConfig::get("NOT_A_KEY", "d"), "d");
    EXPECT_EQ(qx::get_config("NOT_A_KEY"), "");
    EXPECT_EQ(qx::get_config("MONGODB_PORT", "1"), "27017");
    EXPECT_EQ(SecureConfig::environment_default("MONGODB_HOST"), "127.0.0.1");
    EXPECT_EQ(SecureConfig::environment_default("NOT_A_KEY"), std::nullopt);
}

// A variable already set in the environment wins over .env even when it is empty; .env only fills
// the unset ones.
TEST_F(ConfigTest, DotEnvFillsOnlyWhatTheEnvironmentLacks) {
    ::setenv("MONGODB_HOST", "from-environment", 1);
    ::setenv("MONGODB_USERNAME", "", 1);  // set, though empty
    write(".env",
          "# deployment\n"
          "MONGODB_HOST=from-dotenv\n"
          "MONGODB_USERNAME=dotenv-user\n"
          "  MONGODB_PORT = 27018  \r\n"
          "MONGODB_PASSWORD=\"p@ss word\"\n"
          "DEBUG_CONSOLE_PASSWORD='single'\n"
          "MONGODB_QUARRIX_DB=\"unbalanced\n"
          "QX_EXTRA=loaded\n"
          "not a line\n");
    // Balanced double or single quotes are removed from .env values, while an unmatched opening
    // quote stays part of the value.
    EXPECT_EQ(SecureConfig::get("MONGODB_HOST"), "from-environment");
    EXPECT_EQ(SecureConfig::get("MONGODB_USERNAME"), "");
    EXPECT_EQ(SecureConfig::get("MONGODB_PORT"), "27018");
    EXPECT_EQ(SecureConfig::get("MONGODB_PASSWORD"), "p@ss word");
    EXPECT_EQ(SecureConfig::get("DEBUG_CONSOLE_PASSWORD"), "single");
    EXPECT_EQ(SecureConfig::get("MONGODB_QUARRIX_DB"), "\"unbalanced");
    // QX_EXTRA is exported into the process environment by the .env reading, but get answers only
    // known configuration keys.
    EXPECT_EQ(SecureConfig::get("QX_EXTRA"), std::nullopt);  // in the environment, not a configuration key
    EXPECT_STREQ(std::getenv("QX_EXTRA"), "loaded");
}

// When the token opens, its text is the whole configuration: environment values and built-in
// defaults are not consulted, and nothing is printed.
TEST_F(ConfigTest, TokenSourceAnswersItsKeysAndTheCallersDefaults) {
    ::setenv("ENCRYPTION_KEY", kMaterial20.c_str(), 1);
    ::setenv("MONGODB_PORT", "9999", 1);  // the environment does not mix into a token's configuration
    SecureConfig::set_encrypted_data(token_for("MONGODB_HOST=db.internal\nMONGODB_PASSWORD=\nEXTRA=x=y\n"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(SecureConfig::get("MONGODB_HOST"), "db.internal");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // MONGODB_PORT is missing from the token, so the caller's default answers and without one the
    // result is nullopt.
    EXPECT_EQ(SecureConfig::get("MONGODB_PORT", "27017"), "27017");
    EXPECT_EQ(SecureConfig::get("MONGODB_PORT"), std::nullopt);
    // A key present with an empty value beats the caller's default.
    EXPECT_EQ(SecureConfig::get("MONGODB_PASSWORD", "caller"), "");
    EXPECT_EQ(SecureConfig::get("EXTRA"), "x=y");
    EXPECT_EQ(SecureConfig::get("MAPS_BASE_URL"), std::nullopt);
}

// Material shorter than 32 bytes is filled with KEY_FILLER and longer material is cut: 40 bytes
// keep the first 32, which encode to 44 characters ending in '='.
TEST_F(ConfigTest, KeyMaterialIsFilledOrCutTo32Bytes) {
    ::setenv("ENCRYPTION_KEY", kMaterial20.c_str(), 1);
    EXPECT_EQ(SecureConfig::_get_encryption_key(), kKey20);

    const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    ::setenv("ENCRYPTION_KEY", fernet::base64url_encode(forty).c_str(), 1);
    const std::string key40 = SecureConfig::_get_encryption_key();
    EXPECT_EQ(key40, fernet::base64url_encode(forty.substr(0, 32)));
    EXPECT_EQ(key40.size(), 44u);
    EXPECT_EQ(key40.back(), '=');

    // Either base64 alphabet, with or without padding.
    const std::string bytes("\xfb\xff\xfe", 3);
    const std::string expected = fernet::base64url_encode(bytes + std::string(29, SecureConfig::KEY_FILLER));
    for (const char* material : {"+//+", "-__-", "+//+\n"}) {
        EXPECT_EQ(SecureConfig::fernet_key_from_material(material), expected) << material;
    }
    // An empty string, a character outside both alphabets, and five characters (one left over that
    // cannot form a byte) are each refused with a reason.
    for (const char* bad : {"", "not base64!", "abcde"}) {
        const auto refused = SecureConfig::fernet_key_from_material(bad);
        EXPECT_FALSE(refused) << bad;
        EXPECT_FALSE(refused.error().empty()) << bad;
    }
    ::unsetenv("ENCRYPTION_KEY");
    // Without any key material _get_encryption_key throws rather than returning an empty key.
    EXPECT_THROW(SecureConfig::_get_encryption_key(), std::runtime_error);

    // A token made with the filled key opens through the material.
    ::setenv("ENCRYPTION_KEY", kMaterial20.c_str(), 1);
    SecureConfig::set_encrypted_data(token_for("MONGODB_QUARRIX_DB=from-token"));
    EXPECT_EQ(qx::get_config("MONGODB_QUARRIX_DB"), "from-token");
}

// For each way a token can fail, lookups must give the environment's answers, print a warning with
// the reason, and never print the token's contents.
TEST_F(ConfigTest, TokenThatDoesNotOpenFallsBackToTheEnvironmentWithAWarning) {
    ::setenv("MONGODB_HOST", "env-host", 1);
    const std::string text = "MONGODB_HOST=token-host\n";
    struct Case {
        const char* name;
        std::optional<std::string> material;
        std::string token;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"wrong key", kMaterial20, token_for(text, fernet::generate_key()), "signature"},
        {"no key material", std::nullopt, token_for(text), "ENCRYPTION_KEY is not set"},
        {"material not base64", std::string("%%%"), token_for(text), "base64"},
        {"not a token", kMaterial20, "garbage", "malformed"},
        {"not base64", kMaterial20, "%%%%", "base64"},
        {"not UTF-8", kMaterial20, token_for("MONGODB_HOST=\xff\xfe\n"), "UTF-8"},
    };
    for (const auto& c : cases) {
        // Each case sets or removes the key material, and installing its token drops the previous
        // case's cache.
        if (c.material) ::setenv("ENCRYPTION_KEY", c.material->c_str(), 1);
        else ::unsetenv("ENCRYPTION_KEY");
        SecureConfig::set_encrypted_data(c.token);
        testing::internal::CaptureStdout();
        EXPECT_EQ(SecureConfig::get("MONGODB_HOST"), "env-host") << c.name;
        EXPECT_EQ(SecureConfig::get("MONGODB_PORT", "x"), "27017") << c.name;  // environment defaults apply
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_THAT(out, HasSubstr("[WARNING] Failed to decrypt config: ")) << c.name;
        EXPECT_THAT(out, HasSubstr(c.reason)) << c.name;
        EXPECT_THAT(out, Not(HasSubstr("token-host"))) << c.name;
    }
}

TEST_F(ConfigTest, KeyMaterialMayComeFromDotEnv) {
    write(".env", "ENCRYPTION_KEY=" + kMaterial20 + "\n");
    SecureConfig::set_encrypted_data(token_for("MONGODB_USERNAME=quarrix_app"));
    EXPECT_EQ(qx::get_config("MONGODB_USERNAME"), "quarrix_app");
}

// Environment changes after the first lookup are not seen until a token is installed or removed,
// since either drops the cache.
TEST_F(ConfigTest, CacheIsKeptUntilANewTokenIsInstalled) {
    ::setenv("ENCRYPTION_KEY", kMaterial20.c_str(), 1);
    EXPECT_EQ(qx::get_config("MONGODB_HOST"), "127.0.0.1");
    ::setenv("MONGODB_HOST", "changed", 1);
    EXPECT_EQ(qx::get_config("MONGODB_HOST"), "127.0.0.1");  // read once

    SecureConfig::set_encrypted_data(token_for("MONGODB_HOST=token-host"));
    EXPECT_EQ(qx::get_config("MONGODB_HOST"), "token-host");
    SecureConfig::set_encrypted_data(token_for("MONGODB_HOST=second-token"));
    EXPECT_EQ(qx::get_config("MONGODB_HOST"), "second-token");
    SecureConfig::set_encrypted_data(std::nullopt);
    EXPECT_EQ(qx::get_config("MONGODB_HOST"), "changed");
}

TEST_F(ConfigTest, TokenFileBesideTheProgram) {
    ::setenv("ENCRYPTION_KEY", kMaterial20.c_str(), 1);
    // The trailing line feed checks that a token file may end in a newline.
    write(SecureConfig::TOKEN_FILE, token_for("MONGODB_HOST=file-host\n") + "\n");
    EXPECT_EQ(qx::get_config("MONGODB_HOST"), "file-host");

    SecureConfig::set_encrypted_data(token_for("MONGODB_HOST=installed-host"));  // installed beats the file
    EXPECT_EQ(qx::get_config("MONGODB_HOST"), "installed-host");
    SecureConfig::set_encrypted_data(std::nullopt);
    EXPECT_EQ(qx::get_config("MONGODB_HOST"), "file-host");

    write(SecureConfig::TOKEN_FILE, "not a token");
    // Removing the installed token drops the cache, so the rewritten token file is read again.
    SecureConfig::set_encrypted_data(std::nullopt);
    testing::internal::CaptureStdout();
    EXPECT_EQ(qx::get_config("MONGODB_HOST"), "127.0.0.1");
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("[WARNING] Failed to decrypt config: "));
}

// Eight threads race to the first lookup; since a failing token warns once per reading, exactly
// one warning proves only one reading happened.
TEST_F(ConfigTest, ConcurrentFirstLookupsReadTheConfigurationOnce) {
    ::setenv("ENCRYPTION_KEY", kMaterial20.c_str(), 1);
    // A token that fails prints one warning per reading, so the count of warnings counts readings.
    SecureConfig::set_encrypted_data(token_for("MONGODB_HOST=x", fernet::generate_key()));
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    std::vector<std::string> seen(8);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = qx::get_config("MONGODB_PORT"); });
    for (auto& t : threads) t.join();
    const std::string out = testing::internal::GetCapturedStdout();
    for (const auto& value : seen) EXPECT_EQ(value, "27017");
    std::size_t warnings = 0;
    // Searching again from pos + 1 counts each "[WARNING]" once.
    for (auto pos = out.find("[WARNING]"); pos != std::string::npos; pos = out.find("[WARNING]", pos + 1)) ++warnings;
    EXPECT_EQ(warnings, 1u);
}

TEST_F(ConfigTest, UnreadableDotEnvReachesTheCaller) {
    // A directory named .env exists but cannot be read as a file, so the error reaches the caller
    // as an exception.
    std::filesystem::create_directory(dir_ / ".env");  // exists, but cannot be read as a file
    EXPECT_THROW(SecureConfig::get("MONGODB_PORT"), std::runtime_error);
    std::filesystem::remove(dir_ / ".env");
    // The failed reading left no cache, so once the directory is gone the defaults are read
    // normally.
    EXPECT_EQ(SecureConfig::get("MONGODB_PORT"), "27017");  // nothing was cached by the failed reading

    write(".env", "MONGODB_PASSWORD=\xff\n");
    // The cache from the lookup above is dropped first so the .env file holding a byte that is not
    // UTF-8 is actually read and refused.
    SecureConfig::set_encrypted_data(std::nullopt);
    EXPECT_THROW(SecureConfig::get("MONGODB_PORT"), std::runtime_error);
}

}  // namespace
