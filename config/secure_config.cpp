/*
 * Reads the deployment configuration once per process and caches it behind config_mutex. get fills
 * the cache through _decrypt_config, which opens the installed or on-disk Fernet token and falls
 * back to _load_from_env when there is no token or it does not open. Both paths first load each
 * configuration directory's `.env` into the process environment. They record in env_file_keys
 * which names a file set, and in env_file_values which of those were unset before. Those sets let
 * own_environment_value ignore values a file supplied and let child_environment strip
 * configuration names from what child processes inherit. set_encrypted_data swaps the token and
 * drops the cache.
 */
#include "config/secure_config.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include "common/app_dir.h"
#include "common/console.h"
#include "common/file_trust.h"
#include "config/fernet.h"

extern char** environ;

namespace qx {
namespace {

std::mutex config_mutex;                  // guards the four below
bool token_source = false;  // whether the cache came from the token
std::optional<std::string> installed_token;
std::optional<SecureConfig::Config> cache;

std::mutex env_file_mutex;                // guards the one below
std::set<std::string> env_file_keys;      // names that a `.env` file set in the environment
// A name lands here only when it was unset before the file's line was read, so a value the shell
// set is never counted as the file's.
std::set<std::string> env_file_values;    // of those, the ones whose value came from the file

// Strict UTF-8 to QString (a leading byte-order mark is dropped); nothing when not UTF-8.
std::optional<QString> decode_utf8(const std::string& bytes) {
    // hasError is checked because the decoder would otherwise put replacement characters in place
    // of invalid bytes, so any invalid sequence rejects the whole text.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

std::string read_whole_file(const std::filesystem::path& path) {
    std::error_code ec;
    // A directory, a missing path or a status error (the error code makes is_regular_file answer
    // false) all end here.
    if (!std::filesystem::is_regular_file(path, ec)) throw std::runtime_error(path.string() + " is not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::stringstream buffer;
    // Streaming rdbuf copies the whole file in one step, in binary mode, so the bytes come back
    // unchanged.
    buffer << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return buffer.str();
}

std::string unquote(const QString& value) {
    // Only a matching pair is removed: `'abc'` gives abc, while `"abc'` and a lone `"` are
    // returned as they stand.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
        return value.mid(1, value.size() - 2).toStdString();
    }
    return value.toStdString();
}

// The token to open: the installed one, else the configuration's file, else nothing.
std::optional<std::string> current_token() {
    // An installed token wins even when `config.enc` is present on disk.
    if (installed_token) return installed_token;
    const auto path = configuration_file(SecureConfig::TOKEN_FILE);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    try {
        return read_whole_file(path);
    } catch (const std::exception& e) {
        // Present but unreadable: an empty token fails to open and reports why.
        console_line(std::string("[WARNING] Failed to read ") + SecureConfig::TOKEN_FILE + ": " + e.what());
        return std::string();
    }
}

}  // namespace

// A function-local static: built on the first call and shared by every later one.
const std::vector<std::pair<std::string, std::string>>& SecureConfig::environment_defaults() {
    static const std::vector<std::pair<std::string, std::string>> defaults{
        {"MONGODB_URI", ""},
        {"MONGODB_HOST", "127.0.0.1"},
        {"MONGODB_PORT", "27017"},
        {"MONGODB_USERNAME", "admin"},
        {"MONGODB_PASSWORD", ""},
        {"MONGODB_REGIONA_DB", "placedex"},
        {"MONGODB_QUARRIX_DB", "quarrix"},
        {"DEBUG_CONSOLE_PASSWORD", ""},
        {"ENCRYPTION_KEY", ""},
        {"MAPS_BASE_URL", "https://www.google.com"},
        {"UPDATE_API_URL", ""},
        {"CONTRACT_PUBLIC_KEY", ""},
        {"CHROMEDRIVER_PATH", ""},
        {"CHROME_BINARY", ""},
        {"CHROMEDRIVER_DOWNLOAD_URL", ""},
        {"QUARRIX_DB_PATH", ""},
        {"LOOKUP_PRIVATE_ADDRESSES", ""},
    };
    return defaults;
}

// A linear search; nothing for an unknown name, as opposed to the empty text for a known name
// whose default is empty.
std::optional<std::string> SecureConfig::environment_default(const std::string& key) {
    for (const auto& [name, value] : environment_defaults()) {
        if (name == key) return value;
    }
    return std::nullopt;
}

SecureConfig::Config SecureConfig::parse_config_text(const std::string& text) {
    Config config;
    // No error check here, so invalid bytes become replacement characters; _decrypt_config checks
    // strict UTF-8 before calling this.
    QStringDecoder decoder(QStringDecoder::Utf8);  // drops a leading byte-order mark
    const QString decoded = decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    for (const QString& raw : decoded.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const auto eq = line.indexOf(u'=');
        if (eq < 0) continue;
        // Example: ` A = b=c ` stores "b=c" under "A". A line such as `=x` is stored under the
        // empty key, unlike load_env_file, which skips it.
        config[line.left(eq).trimmed().toStdString()] = line.mid(eq + 1).trimmed().toStdString();
    }
    return config;
}

void SecureConfig::load_env_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    // A .env names programs to run and where passwords go: only a file that no one else could
    // have written is read. Root's own files count in the system's folder.
    const bool system_file = path.parent_path() == system_configuration_directory();
    if (const auto why = untrusted_reason(path, system_file ? TrustedOwner::UserOrRoot : TrustedOwner::User)) {
        throw std::runtime_error(*why);
    }
    const auto text = decode_utf8(read_whole_file(path));
    if (!text) throw std::runtime_error(path.string() + " is not UTF-8 text");
    for (const QString& raw : text->split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const auto eq = line.indexOf(u'=');
        if (eq <= 0) continue;
        const std::string key = line.left(eq).trimmed().toStdString();
        if (key.empty()) continue;
        std::lock_guard lock(env_file_mutex);
        // Checked before setenv, so a name the shell set keeps counting as the process's own.
        if (!std::getenv(key.c_str())) env_file_values.insert(key);
        ::setenv(key.c_str(), unquote(line.mid(eq + 1).trimmed()).c_str(), /*overwrite=*/0);
        // Recorded even when the shell's value was kept, so child_environment hides the name
        // either way.
        env_file_keys.insert(key);
    }
}

std::optional<std::string> SecureConfig::own_environment_value(const std::string& key) {
    {
        std::lock_guard lock(env_file_mutex);
        // Example: a CONTRACT_PUBLIC_KEY that `.env` supplied answers nothing here, though getenv
        // would find it.
        if (env_file_values.count(key)) return std::nullopt;
    }
    const char* value = std::getenv(key.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> SecureConfig::child_environment() {
    std::set<std::string> hidden;
    {
        std::lock_guard lock(env_file_mutex);
        hidden = env_file_keys;
    }
    // Every configuration name is hidden, including those set in the shell, so no password reaches
    // a child through them.
    for (const auto& entry : environment_defaults()) hidden.insert(entry.first);
    std::vector<std::string> out;
    for (char** entry = environ; *entry; ++entry) {
        const std::string item(*entry);
        // An entry without "=" makes find answer npos, and the whole entry is then taken as the
        // name.
        if (!hidden.count(item.substr(0, item.find('=')))) out.push_back(item);
    }
    return out;
}

SecureConfig::Config SecureConfig::_load_from_env() {
    // Reset first so that is_named does not treat an environment answer as coming from the token
    // after a failed open.
    token_source = false;
    // A `.env` that cannot be read or is not trusted throws out of here and on through get.
    for (const auto& dir : configuration_directories()) load_env_file(dir / ENV_FILE);
    Config config;
    for (const auto& [key, fallback] : environment_defaults()) {
        const char* value = std::getenv(key.c_str());
        // Read after `.env` is loaded, so file values count; a variable set to the empty text
        // keeps it rather than taking the fallback.
        config[key] = value ? value : fallback;
    }
    return config;
}

Result<std::string> SecureConfig::fernet_key_from_material(const std::string& material) {
    auto bytes = fernet::base64_decode_lenient(material);
    if (!bytes || bytes->empty()) return fail("ENCRYPTION_KEY is not base64 text");
    // Example: 24 characters of material decode to 16 bytes, gain 16 filler bytes, and 32 bytes
    // encode to the 44-character key. Material decoding to 40 bytes keeps only its first 32.
    bytes->append(32, KEY_FILLER);
    bytes->resize(32);
    return fernet::base64url_encode(*bytes);
}

std::string SecureConfig::_get_encryption_key() {
    const char* material = std::getenv("ENCRYPTION_KEY");
    // An empty value counts as unset.
    if (!material || !*material) throw std::runtime_error("ENCRYPTION_KEY is not set");
    auto key = fernet_key_from_material(material);
    if (!key) throw std::runtime_error(key.error());
    return *std::move(key);
}

SecureConfig::Config SecureConfig::_decrypt_config() {
    const auto token = current_token();
    if (!token) return _load_from_env();
    // Errors reading `.env` are the caller's, as in the environment source.
    for (const auto& dir : configuration_directories()) load_env_file(dir / ENV_FILE);
    try {
        const std::string key = _get_encryption_key();
        const auto plain = fernet::decrypt(*token, key);
        if (!plain) throw std::runtime_error(plain.error());
        if (!decode_utf8(*plain)) throw std::runtime_error("the configuration is not UTF-8 text");
        auto config = parse_config_text(*plain);
        // Set only after every step succeeded, so a half-opened token never marks the cache as
        // token-sourced.
        token_source = true;
        return config;
    } catch (const std::exception& e) {
        console_line(std::string("[WARNING] Failed to decrypt config: ") + e.what());
        return _load_from_env();
    }
}

std::optional<std::string> SecureConfig::get(const std::string& key, const std::optional<std::string>& default_value) {
    std::lock_guard lock(config_mutex);
    // The lock is held across the load, so a second thread waits instead of loading again; if the
    // load throws, cache stays empty and the next call retries.
    if (!cache) cache = _decrypt_config();
    const auto it = cache->find(key);
    return it == cache->end() ? default_value : std::optional<std::string>(it->second);
}

bool SecureConfig::is_named(const std::string& key) {
    // get takes and releases config_mutex itself, so the lock is taken again below and not before.
    const auto value = get(key);
    if (!value || value->empty()) return false;
    std::lock_guard lock(config_mutex);
    // The token holds only what its author wrote; the environment source fills in defaults.
    if (token_source) return true;
    // In the environment source a default does not count: MONGODB_PORT answers "27017" from the
    // table but is named only when the environment sets it.
    const char* named = std::getenv(key.c_str());
    return named && *named;
}

void SecureConfig::set_encrypted_data(const std::optional<std::string>& token) {
    std::lock_guard lock(config_mutex);
    installed_token = token;
    cache.reset();
}

std::string get_config(const std::string& key, const std::string& default_value) {
    return SecureConfig::get(key, default_value).value_or(default_value);
}

QProcessEnvironment child_process_environment() {
    QProcessEnvironment environment;
    for (const std::string& entry : SecureConfig::child_environment()) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        environment.insert(QString::fromStdString(entry.substr(0, equals)), QString::fromStdString(entry.substr(equals + 1)));
    }
    return environment;
}

}  // namespace qx
