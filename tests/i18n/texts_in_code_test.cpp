// The texts the program shows come from the four translation files: every key the code looks up is
// in each of them, and the widgets hold no English of their own except the texts that stay English
// in every language (listed in fixed_english_texts.txt, with the reason).
#include <fstream>
#include <set>
#include <sstream>

#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Every key looked up in the code must be present in each of these four files.
const char* const kLanguages[] = {"en", "tr", "de", "ru"};
// The code's folders; widget code lies in their widgets/ subfolders.
const char* const kFolders[] = {"app", "common", "history", "i18n", "notify", "run", "settings", "update", "harvest"};

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<fs::path> sources(bool widgets_only) {
    std::vector<fs::path> files;
    for (const char* folder : kFolders) {
        // When widgets_only is false, the empty last part leaves the folder itself as the root.
        // Folders missing from the source tree are skipped, and only .cpp files are scanned.
        const fs::path root = qx::test::source_dir() / folder / (widgets_only ? "widgets" : "");
        if (!fs::exists(root)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.path().extension() == ".cpp") files.push_back(entry.path());
        }
    }
    return files;
}

// The groups of the translation files; a quoted "group.key" in the code is a lookup.
std::set<std::string> groups() {
    // Groups are taken from the top-level keys of en.json only.
    std::set<std::string> names;
    const auto en = nlohmann::json::parse(read(qx::test::source_dir() / "languages" / "en.json"));
    for (const auto& [name, value] : en.items()) names.insert(name);
    return names;
}

// Walks the dot-separated parts one by one. The key counts as present only when it ends on a
// non-empty string, so an object, a number or an empty text fails. On a value that is not an
// object, find answers end(), which also fails.
bool has_text(const nlohmann::json& tree, const std::string& key) {
    const nlohmann::json* at = &tree;
    for (const QString& part : QString::fromStdString(key).split('.')) {
        const auto it = at->find(part.toStdString());
        if (it == at->end()) return false;
        at = &*it;
    }
    return at->is_string() && !at->get<std::string>().empty();
}

TEST(TextsInCode, EveryKeyTheCodeLooksUpIsInAllFourLanguages) {
    const std::set<std::string> known_groups = groups();
    // Matches a quoted, lowercase, dotted literal that does not end in a dot. For
    // "log_messages.found", group 1 is "log_messages" and group 2 is "found". Literals whose first
    // part is not a known group are ignored.
    static const QRegularExpression quoted(QStringLiteral("\"([a-z_]+)\\.([a-z0-9_.]*[a-z0-9])\""));
    std::map<std::string, std::string> keys;  // key -> first file using it
    for (const fs::path& file : sources(false)) {
        const QString text = QString::fromStdString(read(file));
        for (auto it = quoted.globalMatch(text); it.hasNext();) {
            const auto match = it.next();
            if (!known_groups.count(match.captured(1).toStdString())) continue;
            // mid drops the two quote characters. emplace keeps the first file that used a key, so
            // the failure message names where that key was first seen.
            keys.emplace(match.captured(0).mid(1, match.capturedLength(0) - 2).toStdString(), file.string());
        }
    }
    // The floor of 100 keys makes the test fail if the pattern stops matching, instead of passing
    // with nothing to check.
    ASSERT_GT(keys.size(), 100u);
    for (const char* language : kLanguages) {
        const auto tree = nlohmann::json::parse(read(qx::test::source_dir() / "languages" / (std::string(language) + ".json")));
        for (const auto& [key, file] : keys) EXPECT_TRUE(has_text(tree, key)) << language << ": " << key << " (" << file << ")";
    }
}

// Placeholders that the files fill are written {name}, and each language names the same ones.
TEST(TextsInCode, EachLanguageFillsTheSamePlaceholders) {
    static const QRegularExpression placeholder(QStringLiteral("\\{([a-z_]+)\\}"));
    const auto names_in = [](const std::string& text) {
        std::set<QString> names;
        for (auto it = placeholder.globalMatch(QString::fromStdString(text)); it.hasNext();) names.insert(it.next().captured(1));
        return names;
    };
    // flatten turns each nested tree into JSON-pointer keys such as "/common/ok", so the two
    // languages are compared entry by entry. Entries that another language lacks, or that are not
    // text there, are skipped here; the first test covers which keys must exist.
    const auto en = nlohmann::json::parse(read(qx::test::source_dir() / "languages" / "en.json")).flatten();
    for (const char* language : {"tr", "de", "ru"}) {
        const auto other = nlohmann::json::parse(read(qx::test::source_dir() / "languages" / (std::string(language) + ".json"))).flatten();
        for (const auto& [pointer, text] : en.items()) {
            if (!text.is_string() || !other.contains(pointer) || !other[pointer].is_string()) continue;
            EXPECT_EQ(names_in(text.get<std::string>()), names_in(other[pointer].get<std::string>())) << language << " " << pointer;
        }
    }
}

// The literals handed to a widget, a message box or the activity log in widget code.
TEST(TextsInCode, WidgetsShowNoEnglishOfTheirOwnButTheFixedTexts) {
    // Each line of the list that is not empty and does not start with '#' is one literal that is
    // allowed exactly as written.
    std::set<std::string> fixed;
    {
        std::ifstream list(qx::test::source_dir() / "tests" / "i18n" / "fixed_english_texts.txt");
        for (std::string line; std::getline(list, line);) {
            if (!line.empty() && line[0] != '#') fixed.insert(line);
        }
    }
    ASSERT_FALSE(fixed.empty());
    // Selects the lines that call something which shows text: a setter, a widget constructor, a
    // dialog, a log or a status call.
    static const QRegularExpression shown(QStringLiteral(
        "\\b(setText|setWindowTitle|setTitle|setPlaceholderText|setToolTip|addTab|QLabel|QPushButton|QCheckBox|"
        "QGroupBox|QRadioButton|addRow|addItems?|information|warning|error|ask_yes_no|ask_yes_no_warning|ask_ok_cancel|"
        "ask_buttons|get_text|get_save_file_name|log|say|show_task_progress|show_database_error|styled_button|"
        "plain_button|caption|set_status|append)\\s*\\("));
    // A key with its English default is a lookup, wherever the default stands.
    static const QRegularExpression with_default(QStringLiteral(
        "\"[a-z0-9_]+(\\.[a-z0-9_]+)+\"\\s*,\\s*(QString::fromUtf8\\(|QStringLiteral\\()?\\s*\"([^\"\\\\]|\\\\.)*\""));
    static const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    static const QRegularExpression letters(QStringLiteral("\\p{L}"));
    static const QRegularExpression name_or_key(QStringLiteral("^[a-z0-9_]+(\\.[a-z0-9_]+)*$"));
    std::vector<std::string> stray;
    for (const fs::path& file : sources(true)) {
        QString text = QString::fromStdString(read(file));
        // The pattern is replaced across the whole file before splitting into lines. The English
        // default of a lookup is therefore never reported, and the inserted key passes the
        // name_or_key test.
        text.replace(with_default, QStringLiteral("\"key.with.default\""));
        int number = 0;
        for (const QString& line : text.split('\n')) {
            ++number;
            const QString code = line.trimmed();
            // The check works line by line. Comment lines and lines without a display call are
            // skipped, and so are lines that only set a console line, an object name or a style
            // sheet.
            if (code.startsWith(QLatin1String("//")) || !shown.match(code).hasMatch()) continue;
            if (code.contains(QLatin1String("console_line")) || code.contains(QLatin1String("setObjectName")) ||
                code.contains(QLatin1String("setStyleSheet"))) {
                continue;
            }
            for (auto it = literal.globalMatch(code); it.hasNext();) {
                const QString value = it.next().captured(1);
                // A literal with no letter, such as ": ", is skipped, and so is one shaped like a
                // name or key, such as "ok_button".
                if (!value.contains(letters) || name_or_key.match(value).hasMatch()) continue;
                if (fixed.count(value.toStdString())) continue;
                stray.push_back(file.filename().string() + ":" + std::to_string(number) + ": \"" + value.toStdString() + "\"");
            }
        }
    }
    std::string all;
    for (const auto& line : stray) all += line + "\n";
    // Every stray text is listed together in one failure message, each as file:line: "text".
    EXPECT_TRUE(stray.empty()) << "texts that belong in the translation files:\n" << all;
}

}  // namespace
