/*
 * Keeps the interface language and its translation tree for the whole program through one
 * LanguageManager, reached by get_language_manager. The constructor reads the saved language code
 * first, then that code's translation file. switch_language reads the new file, and only on
 * success replaces tree and code together and saves the choice. Lookups copy the shared tree
 * pointer under a mutex and walk the copy unlocked, so a switch on another thread does not free a
 * tree mid-lookup. Texts get their {name} placeholders filled by fill_placeholders, and sector
 * lists come from separate per-language files.
 */
#include "i18n/language_manager.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "common/text.h"
#include "common/app_dir.h"
#include "common/console.h"
#include "common/json_file.h"

namespace qx {
namespace {

// One row of the language table: the code also names the translation file, and the flag is a file
// name inside the flags directory.
struct Language {
    const char* code;
    const char* name;  // UTF-8
    const char* flag;
};

// The supported languages, in the order language_codes and get_available_languages return them.
const std::array<Language, 4> kLanguages{{
    {"en", "English", "en.png"},
    {"tr", "Türkçe", "tr.png"},
    {"de", "Deutsch", "de.png"},
    {"ru", "Русский", "ru.png"},
}};

// Exact, case-sensitive match; null for any code not in the table.
const Language* find_language(const std::string& code) {
    for (const auto& language : kLanguages) {
        if (code == language.code) return &language;
    }
    return nullptr;
}

// Reads the whole file in binary mode and parses it as JSON. A file that cannot be opened, a read
// error and bad JSON all throw, and every caller here catches the exception.
nlohmann::json parse_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return nlohmann::json::parse(buffer.str());
}


// A code names a file beside the program, never a path elsewhere.
bool plain_code(const std::string& code) {
    // For example "../x" fails on its slash while "tr" passes, so the sector path built from the
    // code stays in the program's directory.
    return !code.empty() && code.find('/') == std::string::npos && code.find('\\') == std::string::npos &&
           code != "." && code != "..";
}

}  // namespace

// Fixed notation with no precision gives the shortest text that reads back to the same double,
// e.g. 0.1 stays 0.1. The 400-byte buffer fits even the longest fixed-notation double, and
// QString::number covers a failed conversion.
FormatValue::FormatValue(double value) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    text_ = result.ec == std::errc() ? QString::fromLatin1(buffer, result.ptr - buffer) : QString::number(value);
}

// Scans left to right: {{ and }} become single braces, and {name} takes the text of the named
// value. On a malformed template it returns an empty string and puts the message in `error`. When
// a name has no value it returns an empty string and puts the name in `missing`.
QString fill_placeholders(const QString& text, const NamedValues& values, QString* missing, QString* error) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    auto fail = [&](const QString& message) {
        if (error) *error = message;
        return QString();
    };
    for (qsizetype i = 0; i < n;) {
        const QChar c = text[i];
        // A lone } is an error even after a complete field: "a}b" fails while "a}}b" gives "a}b".
        if (c == u'}') {
            if (i + 1 < n && text[i + 1] == u'}') {
                out += u'}';
                i += 2;
                continue;
            }
            return fail(QStringLiteral("Single '}' encountered in format string"));
        }
        if (c != u'{') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < n && text[i + 1] == u'{') {
            out += u'{';
            i += 2;
            continue;
        }
        // In "Hi {name}!" the scan stops at the }, so field is "name". Meeting another { first
        // means a nested field, which is rejected.
        qsizetype end = i + 1;
        while (end < n && text[end] != u'}' && text[end] != u'{') ++end;
        // Running off the end gives two messages: one for a { that is the last character, another
        // for an unclosed field.
        if (end >= n) {
            return fail(i + 1 == n ? QStringLiteral("Single '{' encountered in format string")
                                   : QStringLiteral("expected '}' before end of string"));
        }
        if (text[end] == u'{') return fail(QStringLiteral("unexpected '{' in field name"));
        const QString field = text.mid(i + 1, end - i - 1);
        qsizetype name_end = 0;
        while (name_end < field.size() && !QStringLiteral(".[!:").contains(field[name_end])) ++name_end;
        const QString name = field.left(name_end);

        // Empty or all-digit names are positional fields, and no positional values exist here, so
        // {} and {0} always fail.
        bool positional = true;
        for (const QChar d : name) positional = positional && d.isDigit();
        if (positional) {
            return fail(QStringLiteral("Replacement index %1 out of range for positional args tuple")
                            .arg(name.isEmpty() ? QStringLiteral("0") : name));
        }
        const FormatValue* value = nullptr;
        const std::string key = name.toStdString();
        for (const auto& [given, v] : values) {
            if (given == key) value = &v;  // the last of equal names wins
        }
        // The missing-name check runs before the spec check, so {count:d} with no count value is
        // reported missing, not unsupported.
        if (!value) {
            if (missing) *missing = name;
            return QString();
        }
        // A known name followed by a spec or index, such as {count:d}, fails instead of being
        // filled plainly.
        if (name_end != field.size()) {
            return fail(QStringLiteral("unsupported placeholder '{%1}': only {name} is filled").arg(field));
        }
        out += value->text();
        i = end + 1;
    }
    return out;
}

// Starts with an empty object tree, so lookups before a successful load return their fallback. The
// saved language must be read first, because load_translations uses it.
LanguageManager::LanguageManager()
    : current_language_(DEFAULT_LANGUAGE), translations_(std::make_shared<const nlohmann::json>(nlohmann::json::object())) {
    load_saved_language();
    load_translations();
}

std::vector<std::string> LanguageManager::language_codes() {
    std::vector<std::string> codes;
    for (const auto& language : kLanguages) codes.emplace_back(language.code);
    return codes;
}

bool LanguageManager::is_supported(const std::string& code) { return find_language(code) != nullptr; }

std::filesystem::path LanguageManager::get_config_path() const { return user_files_directory() / CONFIG_FILE; }

std::filesystem::path LanguageManager::get_language_file_path(const std::string& code) const {
    return application_directory() / LANGUAGES_DIR / (code + ".json");
}

std::optional<std::filesystem::path> LanguageManager::get_flag_path(const std::string& code) const {
    const Language* language = find_language(code);
    if (!language) return std::nullopt;
    return application_directory() / FLAGS_DIR / language->flag;
}

// Any failure to read or parse the config ends in the default language. A missing "language" key
// counts as the default, and a non-string value appears as its JSON text in the warning.
void LanguageManager::load_saved_language() {
    std::string chosen = DEFAULT_LANGUAGE;
    const auto path = get_config_path();
    try {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            console_line(std::string("[INFO] No saved language config, using default: ") + DEFAULT_LANGUAGE);
        } else {
            const auto config = parse_file(path);
            if (!config.is_object()) throw std::runtime_error("language config is not a JSON object");
            const auto it = config.find("language");
            const nlohmann::json saved = it == config.end() ? nlohmann::json(DEFAULT_LANGUAGE) : *it;
            const std::string code = saved.is_string() ? saved.get<std::string>() : saved.dump();
            if (saved.is_string() && is_supported(code)) {
                chosen = code;
                console_line("[OK] Loaded saved language: " + code);
            } else {
                console_line("[WARNING] Invalid saved language: " + code + ", using default");
            }
        }
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Failed to load saved language: ") + e.what());
        chosen = DEFAULT_LANGUAGE;
    }
    // Only the final assignment takes the lock; the file was read outside it.
    std::lock_guard lock(mutex_);
    current_language_ = chosen;
}

// Writes the code and the display name. Only the "language" key is read back by
// load_saved_language.
bool LanguageManager::save_language_preference(const std::string& code) {
    const Language* language = find_language(code);
    if (!language) {
        console_line("[ERROR] Invalid language code: " + code);
        return false;
    }
    ordered_json config = ordered_json::object();
    config["language"] = language->code;
    config["language_name"] = language->name;
    if (const auto written = write_json_file(get_config_path(), config); !written) {
        console_line("[ERROR] Failed to save language preference: " + written.error());
        return false;
    }
    console_line("[OK] Saved language preference: " + code);
    return true;
}

// Returns null when nothing usable was read, so the caller keeps the tree it has. An unsupported
// code, or a missing file for a non-default language, retries with the default; that retry cannot
// recurse again.
LanguageManager::Tree LanguageManager::read_translations(std::string code) const {
    if (!is_supported(code)) {
        console_line("[ERROR] Invalid language code: " + code);
        code = DEFAULT_LANGUAGE;
    }
    const auto path = get_language_file_path(code);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        console_line("[ERROR] Language file not found: " + path.string());
        if (code != DEFAULT_LANGUAGE) {
            console_line(std::string("[INFO] Falling back to default language: ") + DEFAULT_LANGUAGE);
            return read_translations(DEFAULT_LANGUAGE);
        }
        return nullptr;
    }
    try {
        auto tree = parse_file(path);
        if (!tree.is_object()) throw std::runtime_error(path.string() + " is not a JSON object");
        console_line("[OK] Loaded translations for: " + code);
        return std::make_shared<const nlohmann::json>(std::move(tree));
    } catch (const std::exception& e) {
        // A broken file is not a missing one: the texts in use stay, and so does the language.
        console_line(std::string("[ERROR] Failed to load translations: ") + e.what());
        return nullptr;
    }
}

// switch_mutex_ keeps whole reloads and switches from interleaving. mutex_ is held only for the
// swap, so lookups wait for nothing longer.
bool LanguageManager::load_translations(const std::optional<std::string>& code) {
    std::lock_guard serial(switch_mutex_);
    // With no code given, rereads the current language's file and leaves the code unchanged.
    Tree tree = read_translations(code ? *code : get_current_language());
    if (!tree) return false;
    std::lock_guard lock(mutex_);
    translations_ = std::move(tree);
    return true;
}

// Tree and code change under one lock, so a lookup never pairs new texts with the old code. The
// preference is saved afterwards; a failed save only logs, and the switch still returns true.
bool LanguageManager::switch_language(const std::string& code) {
    if (!is_supported(code)) {
        console_line("[ERROR] Invalid language code: " + code);
        return false;
    }
    try {
        std::lock_guard serial(switch_mutex_);
        Tree tree = read_translations(code);
        if (!tree) return false;
        {
            std::lock_guard lock(mutex_);
            translations_ = std::move(tree);
            current_language_ = code;
        }
        save_language_preference(code);
        console_line("[OK] Switched to language: " + code);
        return true;
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Failed to switch language: ") + e.what());
        return false;
    }
}

// Walks the parts of key_path through nested objects. A missing step, or no tree at all, gives
// default_text, or else the key path itself.
QString LanguageManager::get(const std::string& key_path, const std::optional<QString>& default_text,
                             const NamedValues& values) const {
    Tree tree;
    {
        std::lock_guard lock(mutex_);
        // Copies the shared pointer under the lock; the walk then holds this copy, so a concurrent
        // swap does not free the tree in use.
        tree = translations_;
    }
    auto fallback = [&] { return default_text ? *default_text : QString::fromStdString(key_path); };
    const nlohmann::json* node = tree.get();
    for (const auto& part : split_key_path(key_path)) {
        if (!node || !node->is_object()) return fallback();
        const auto it = node->find(part);
        if (it == node->end()) return fallback();
        node = &*it;
    }
    if (!node->is_string()) {
        // A group or a number: shown as its JSON text, never filled.
        return QString::fromStdString(node->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    const QString text = QString::fromStdString(node->get<std::string>());
    // With no values the text comes back as stored, so escaped braces such as {{ stay doubled.
    if (values.empty()) return text;

    QString missing;
    QString error;
    const QString filled = fill_placeholders(text, values, &missing, &error);
    // A missing value returns the stored text with its placeholders unfilled, while a malformed
    // template returns the fallback instead.
    if (!missing.isNull()) {
        console_line("[WARNING] Missing format key '" + missing.toStdString() + "' in translation: " + key_path);
        return text;
    }
    if (!error.isNull()) {
        console_line("[ERROR] Failed to get translation for '" + key_path + "': " + error.toStdString());
        return fallback();
    }
    return filled;
}

std::string LanguageManager::get_utf8(const std::string& key_path, const std::optional<QString>& default_text,
                                      const NamedValues& values) const {
    return get(key_path, default_text, values).toStdString();
}

std::vector<LanguageInfo> LanguageManager::get_available_languages() const {
    std::vector<LanguageInfo> list;
    for (const auto& language : kLanguages) {
        // find_language succeeds for each code taken from the table itself, so the flag path is
        // always present here.
        list.push_back({language.code, QString::fromUtf8(language.name), *get_flag_path(language.code)});
    }
    return list;
}

std::string LanguageManager::get_current_language() const {
    std::lock_guard lock(mutex_);
    return current_language_;
}

QString LanguageManager::get_current_language_name() const {
    const std::string code = get_current_language();
    const Language* language = find_language(code);
    return language ? QString::fromUtf8(language->name) : QString::fromStdString(code);
}

// Reads the list under the "sectors" key of sectors_<code>.json. A file without that key gives an
// empty list without an error. Entries that are not non-empty strings are skipped and counted in
// one warning.
QStringList LanguageManager::load_sectors(const std::optional<std::string>& code) const {
    const std::string chosen = code ? *code : get_current_language();
    const auto path = application_directory() / ("sectors_" + chosen + ".json");
    std::error_code ec;
    // The short-circuit checks the code before touching the disk, so a code with a path separator
    // counts as not found and falls back to the default. A default that also fails gives an empty
    // list.
    if (!plain_code(chosen) || !std::filesystem::exists(path, ec)) {
        console_line("[ERROR] Sector file not found: " + path.string());
        if (chosen != DEFAULT_LANGUAGE) {
            console_line("[INFO] Falling back to English sectors");
            return load_sectors(std::string(DEFAULT_LANGUAGE));
        }
        return {};
    }
    try {
        const auto data = parse_file(path);
        if (!data.is_object()) throw std::runtime_error(path.string() + " is not a JSON object");
        QStringList sectors;
        if (const auto it = data.find("sectors"); it != data.end()) {
            if (!it->is_array()) throw std::runtime_error("'sectors' is not a list");
            std::size_t skipped = 0;
            for (const auto& item : *it) {
                if (item.is_string() && !item.get_ref<const std::string&>().empty()) {
                    sectors << QString::fromStdString(item.get<std::string>());
                } else {
                    ++skipped;
                }
            }
            if (skipped > 0) {
                console_line("[WARNING] Skipped " + std::to_string(skipped) +
                             " sector entries that are not text in: " + path.string());
            }
        }
        console_line("[OK] Loaded " + std::to_string(sectors.size()) + " sectors for language: " + chosen);
        return sectors;
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Failed to load sectors: ") + e.what());
        return {};
    }
}

// The manager is built on the first call, which reads the saved language and its translations at
// that moment.
LanguageManager& get_language_manager() {
    // A function-local static is created exactly once, even on concurrent first calls.
    static LanguageManager manager;
    return manager;
}

}  // namespace qx
