#pragma once
// The texts of the user-interface language: `languages/<code>.json` in the application directory,
// looked up by dotted key path with `{name}` placeholders; the operator's choice is kept in
// `language_config.json` beside them. One shared instance per process (get_language_manager).
// A switch swaps the translation tree and the current code together under one lock, so a lookup
// from another thread sees the old language or the new one, never a mix.
#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace qx {

// A value for a `{name}` placeholder, kept in its plain text form (numbers in plain decimal).
class FormatValue {
public:
    FormatValue(const char* text) : text_(QString::fromUtf8(text)) {}
    FormatValue(const std::string& text) : text_(QString::fromStdString(text)) {}
    FormatValue(const QString& text) : text_(text) {}
    FormatValue(bool value) : text_(value ? QStringLiteral("True") : QStringLiteral("False")) {}
    FormatValue(int value) : text_(QString::number(value)) {}
    FormatValue(long value) : text_(QString::number(value)) {}
    FormatValue(long long value) : text_(QString::number(value)) {}
    FormatValue(unsigned value) : text_(QString::number(value)) {}
    FormatValue(unsigned long value) : text_(QString::number(value)) {}
    FormatValue(unsigned long long value) : text_(QString::number(value)) {}
    FormatValue(double value);
    const QString& text() const { return text_; }

private:
    QString text_;
};

// Name and value pairs: lm.get("log_messages.found", std::nullopt, {{"count", 5}, {"city", city}}).
using NamedValues = std::vector<std::pair<std::string, FormatValue>>;

struct LanguageInfo {
    std::string code;
    QString name;
    std::filesystem::path flag;  // full path from get_flag_path, whether or not the image exists
};

class LanguageManager {
public:
    static constexpr const char* DEFAULT_LANGUAGE = "en";
    static constexpr const char* CONFIG_FILE = "language_config.json";
    static constexpr const char* LANGUAGES_DIR = "languages";
    static constexpr const char* FLAGS_DIR = "images/flags";

    // Current language `en` and an empty tree, then the saved choice and its texts.
    LanguageManager();
    LanguageManager(const LanguageManager&) = delete;
    LanguageManager& operator=(const LanguageManager&) = delete;

    // The four languages in their fixed order: en, tr, de, ru.
    static std::vector<std::string> language_codes();
    static bool is_supported(const std::string& code);

    std::filesystem::path get_config_path() const;
    std::filesystem::path get_language_file_path(const std::string& code) const;
    std::optional<std::filesystem::path> get_flag_path(const std::string& code) const;

    void load_saved_language();
    bool save_language_preference(const std::string& code);
    // Replaces the translation tree (falling back to English when the file is missing); `code`
    // defaults to the current language. The current code is not changed.
    bool load_translations(const std::optional<std::string>& code = std::nullopt);
    bool switch_language(const std::string& code);

    // The text at `key_path`; a missing key answers `default_text` unchanged, or the key path when
    // no default is given. With named values, `{name}` placeholders are filled and `{{`/`}}`
    // become single braces; without them the text is answered as stored.
    QString get(const std::string& key_path, const std::optional<QString>& default_text = std::nullopt,
                const NamedValues& values = {}) const;
    // The same as UTF-8.
    std::string get_utf8(const std::string& key_path, const std::optional<QString>& default_text = std::nullopt,
                         const NamedValues& values = {}) const;

    std::vector<LanguageInfo> get_available_languages() const;
    std::string get_current_language() const;
    QString get_current_language_name() const;
    // Sector names of `sectors_<code>.json` in file order (English when the file is missing);
    // `code` defaults to the current language.
    QStringList load_sectors(const std::optional<std::string>& code = std::nullopt) const;

private:
    using Tree = std::shared_ptr<const nlohmann::json>;
    // Reads a language's translation file, with the English fallback; nothing on failure.
    Tree read_translations(std::string code) const;

    mutable std::mutex mutex_;    // guards current_language_ and translations_ together
    std::mutex switch_mutex_;     // one switch or load at a time
    std::string current_language_;
    Tree translations_;
};

// Fills `{name}` placeholders of `text` from `values` the way a lookup does. Answers the filled
// text; sets `missing` to the first placeholder without a value, or `error` for a malformed one
// (unmatched brace, positional `{}`/`{0}`, attribute, index, conversion or format part).
QString fill_placeholders(const QString& text, const NamedValues& values, QString* missing, QString* error);

// The one manager of the process, created on the first call (safe against concurrent first calls).
LanguageManager& get_language_manager();

}  // namespace qx
