#pragma once
// Deployment configuration (database address and login, database names, the debug console's
// password, service addresses), read once at the first lookup and cached for the process:
//   1. an enciphered token (Fernet) of KEY=VALUE lines, installed with set_encrypted_data or, when
//      none is installed, read from `config.enc` in the application directory; opened with key
//      material from ENCRYPTION_KEY;
//   2. otherwise, or when the token does not open, the process environment after `.env` in the
//      application directory has been loaded into it (never overriding a variable already set).
#include <QProcessEnvironment>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace qx {

class SecureConfig {
public:
    using Config = std::map<std::string, std::string>;

    // Appended to decoded key material to make 32 bytes. Tokens for this system are made and
    // opened with the same filler: the ASCII digit '0' (0x30).
    static constexpr char KEY_FILLER = '0';
    static constexpr const char* TOKEN_FILE = "config.enc";
    static constexpr const char* ENV_FILE = ".env";

    SecureConfig() = delete;

    // The cached value of `key`, or `default_value` when the cache lacks it (a key present with an
    // empty value answers the empty text). The first call fills the cache, exactly once even when
    // two threads call together. Throws std::runtime_error when the `.env` file exists but cannot
    // be read; the cache then stays empty and the next call tries again.
    static std::optional<std::string> get(const std::string& key,
                                          const std::optional<std::string>& default_value = std::nullopt);
    // Installs the token (or removes it when given nothing; `config.enc` then applies again if
    // present) and drops the cache, so the next lookup reads the configuration again.
    static void set_encrypted_data(const std::optional<std::string>& token);
    // True when the source itself names `key` with a non-empty value (the token, the environment
    // or `.env`), rather than answering its default: tells a configured MongoDB server from none.
    static bool is_named(const std::string& key);

    // The cache contents: the opened token's configuration, or the environment source.
    static Config _decrypt_config();
    // The Fernet key from the ENCRYPTION_KEY material. Throws std::runtime_error when the material
    // is empty or not base64.
    static std::string _get_encryption_key();
    // Loads `.env` into the environment, then answers every key of environment_defaults() from the
    // environment or its default.
    static Config _load_from_env();

    // Key material (base64 text, either alphabet) -> Fernet key: decoded bytes, filled up with
    // KEY_FILLER or cut to 32 bytes, as URL-safe base64. Fails when not base64.
    static Result<std::string> fernet_key_from_material(const std::string& material);
    // KEY=VALUE lines: trimmed, "#" comments, blank lines and lines without "=" skipped, split at
    // the first "=", the last of equal keys wins.
    static Config parse_config_text(const std::string& text);
    // Loads a `.env` file into the environment without overriding what is set. A missing file is
    // no error; an unreadable one throws std::runtime_error, and so does one that someone else
    // could have written (not the user's, or root's in /etc/quarrix, or writable by group or
    // others), with the way to fix it.
    static void load_env_file(const std::filesystem::path& path);
    // The keys of the environment source with their defaults, in table order.
    static const std::vector<std::pair<std::string, std::string>>& environment_defaults();
    static std::optional<std::string> environment_default(const std::string& key);

    // `key` from the environment the process was started with: nothing when unset or when a `.env`
    // file put it there (a working folder's `.env` must not name the keys that guard the program).
    static std::optional<std::string> own_environment_value(const std::string& key);

    // The process environment as NAME=VALUE texts, without the configuration keys: those of the
    // environment source and every name a `.env` file put there. What child processes get, so
    // that passwords are not readable in their environment.
    static std::vector<std::string> child_environment();
};

// SecureConfig::child_environment() for QProcess: what every program this one starts gets.
QProcessEnvironment child_process_environment();

// SecureConfig::get, for callers that treat "absent" as empty: the value, or `default_value`.
std::string get_config(const std::string& key, const std::string& default_value = "");

}  // namespace qx
