/*
 * Runs the language manager against a temporary application directory. Each fixture test points
 * the application directory at a fresh folder, writes only the translation, config and sector
 * files it needs, then builds a manager and checks the console lines it prints and what its
 * lookups return. The constructor reads language_config.json and the translation file of the saved
 * code, so every file a test depends on must be written before make() is called. Switching,
 * loading, saving and sector reading are checked for both success and refusal. The filling of
 * {name} placeholders is also tested on its own through fill_placeholders. The last two tests call
 * the manager from several threads.
 */
#include "i18n/language_manager.h"

#include <atomic>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/app_dir.h"
#include "support/test_env.h"

// gtest finds PrintTo by argument-dependent lookup, so it has to sit in QString's namespace. With
// it, a failing EXPECT_EQ on two QStrings prints readable quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

using ::testing::HasSubstr;
using ::testing::Not;
using qx::LanguageManager;
using qx::NamedValues;

namespace {

// Most tests use this tree. "common.lang" is a marker that shows which file answered a lookup.
// "log_messages" holds one entry for each placeholder form that the Lookup test reaches: named,
// positional {}, doubled braces, non-ASCII names and a value that is not a string.
const char* const kEnglish = R"({
  "common": {"ok": "OK", "title": "Quarrix", "lang": "en"},
  "log_messages": {
    "found": "Found {count} businesses in {city}",
    "count_only": "{count} records",
    "positional": "Item {} of {total}",
    "braces": "Use {{name}} for {count}",
    "literal": "{{literal}}",
    "unicode": "{şehir} için {sayı} kayıt",
    "number": 42
  }
})";

// Carries the same "lang" marker set to "de" and one filled message, which is enough to tell
// German answers from English ones.
const char* const kGerman = R"({
  "common": {"ok": "OK", "title": "Quarrix", "lang": "de"},
  "log_messages": {"found": "{count} Unternehmen in {city} gefunden"}
})";

// A fresh application directory per test, with only the files a test writes.
class LanguageTest : public ::testing::Test {
protected:
    // Every path the manager uses resolves under this folder. TearDown clears the setting so that
    // no later test keeps pointing at this test's temporary folder.
    void SetUp() override { qx::set_application_directory(dir_.path()); }
    void TearDown() override { qx::set_application_directory({}); }

    // Names are relative to the application directory, such as "languages/en.json". That is where
    // the first test's error line shows the manager looks for translation files.
    void write(const std::string& name, const std::string& text) const { qx::test::write_file(dir_ / name, text); }
    std::string read(const std::string& name) const { return qx::test::read_file(dir_ / name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

    // Constructs a manager and answers it with the console lines it printed.
    std::pair<std::unique_ptr<LanguageManager>, std::string> make() const {
        // Capture starts before construction because the constructor itself prints the start-up
        // lines. GetCapturedStdout ends the capture, so a test can start its own capture
        // afterwards.
        testing::internal::CaptureStdout();
        auto manager = std::make_unique<LanguageManager>();
        return {std::move(manager), testing::internal::GetCapturedStdout()};
    }

    qx::test::TempDir dir_;
};

// With no files at all, every load answers false. get answers the fallback when one is given and
// otherwise the key itself. The sector list is empty.
TEST_F(LanguageTest, WithoutAnyFileEveryLookupAnswersItsDefaultOrKeyPath) {
    auto [lm, out] = make();
    EXPECT_THAT(out, HasSubstr("[INFO] No saved language config, using default: en"));
    EXPECT_THAT(out, HasSubstr("[ERROR] Language file not found: " + (dir_ / "languages" / "en.json").string()));
    EXPECT_EQ(lm->get_current_language(), "en");
    EXPECT_FALSE(lm->load_translations());
    EXPECT_FALSE(lm->load_translations("de"));  // falls back to en, which is missing too
    EXPECT_EQ(lm->get("settings.title"), "settings.title");
    EXPECT_EQ(lm->get("settings.title", "Settings"), "Settings");
    // Values are never put into a fallback text: "{count}" stays exactly as written.
    EXPECT_EQ(lm->get("a.b", "Found {count}", {{"count", 3}}), "Found {count}");
    EXPECT_TRUE(lm->load_sectors().isEmpty());
    // Starting up without a saved choice does not write a config file.
    EXPECT_FALSE(exists("language_config.json"));
}

// Each case writes a config and then builds a new manager. Only a string naming a code that has a
// file here is taken. Other inputs leave "en": an unknown code, a number, broken JSON or an array.
// A missing "language" key also leaves "en", but it is logged as a loaded language rather than a
// warning. The "common.lang" check shows the English tree was loaded as well, not only the code.
TEST_F(LanguageTest, SavedChoiceIsReadBackOrReplacedByEnglish) {
    write("languages/en.json", kEnglish);
    write("languages/de.json", kGerman);
    struct Case {
        std::string config;
        std::string code;
        std::string line;
    };
    const std::vector<Case> cases{
        {R"({"language": "de", "language_name": "Deutsch"})", "de", "[OK] Loaded saved language: de"},
        {R"({"language": "fr"})", "en", "[WARNING] Invalid saved language: fr, using default"},
        {R"({"language": 5})", "en", "[WARNING] Invalid saved language: 5, using default"},
        {R"({"language_name": "Deutsch"})", "en", "[OK] Loaded saved language: en"},
        {R"({"language": )", "en", "[ERROR] Failed to load saved language: "},
        {R"(["de"])", "en", "[ERROR] Failed to load saved language: "},
    };
    for (const auto& c : cases) {
        write("language_config.json", c.config);
        auto [lm, out] = make();
        EXPECT_EQ(lm->get_current_language(), c.code) << c.config;
        EXPECT_THAT(out, HasSubstr(c.line)) << c.config;
        EXPECT_EQ(lm->get("common.lang"), QString::fromStdString(c.code)) << c.config;
    }
}

TEST_F(LanguageTest, SwitchLoadsTextsMakesTheCodeCurrentAndSavesIt) {
    write("languages/en.json", kEnglish);
    write("languages/de.json", kGerman);
    auto [lm, out] = make();
    // Capturing starts after make(), so only the lines printed by the switch are checked.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(lm->switch_language("de"));
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_THAT(lines, HasSubstr("[OK] Loaded translations for: de"));
    EXPECT_THAT(lines, HasSubstr("[OK] Saved language preference: de"));
    EXPECT_THAT(lines, HasSubstr("[OK] Switched to language: de"));
    EXPECT_EQ(lm->get_current_language(), "de");
    // The name does not come from the German file, which has none. It matches the manager's own
    // table, as checked in AvailableLanguagesAndFlags.
    EXPECT_EQ(lm->get_current_language_name(), "Deutsch");
    EXPECT_EQ(lm->get("log_messages.found", std::nullopt, {{"count", 7}, {"city", "Köln"}}),
              "7 Unternehmen in Köln gefunden");

    // The choice survives a restart.
    auto [again, out2] = make();
    EXPECT_EQ(again->get_current_language(), "de");
    EXPECT_EQ(again->get("common.lang"), "de");
}

// "tr" is in the table but has no file here. The switch still succeeds, makes "tr" current and
// saves it with its name, yet serves the English tree, as the "common.lang" check shows.
TEST_F(LanguageTest, SwitchToLanguageWithoutFileServesEnglishUnderTheChosenCode) {
    write("languages/en.json", kEnglish);
    auto [lm, out] = make();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(lm->switch_language("tr"));
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_THAT(lines, HasSubstr("[INFO] Falling back to default language: en"));
    EXPECT_EQ(lm->get_current_language(), "tr");
    EXPECT_EQ(lm->get_current_language_name(), "Türkçe");
    EXPECT_EQ(lm->get("common.lang"), "en");
    EXPECT_EQ(read("language_config.json"), "{\n  \"language\": \"tr\",\n  \"language_name\": \"Türkçe\"\n}");

    // "ru" has no file either. The config is replaced as a whole, not added to.
    ASSERT_TRUE(lm->switch_language("ru"));
    EXPECT_EQ(read("language_config.json"), "{\n  \"language\": \"ru\",\n  \"language_name\": \"Русский\"\n}");
}

TEST_F(LanguageTest, FailedSwitchChangesNothing) {
    write("languages/en.json", kEnglish);
    write("languages/de.json", "{ not json");
    auto [lm, out] = make();
    // Saving "en" first gives a config file that every refused call below must leave byte for byte
    // as it was.
    ASSERT_TRUE(lm->save_language_preference("en"));
    const std::string saved = read("language_config.json");

    // The codes are an unknown one, the empty code, a wrong-case "EN" and a path. Each is refused
    // as an invalid code, so matching is exact and case-sensitive.
    for (const std::string code : {"fr", "", "EN", "../en"}) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(lm->switch_language(code)) << code;
        EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("[ERROR] Invalid language code: " + code));
    }

    EXPECT_EQ(lm->get_current_language(), "en");
    EXPECT_EQ(lm->get("common.lang"), "en");  // the previous tree stays
    EXPECT_EQ(read("language_config.json"), saved);
    // Saving a code outside the table is refused directly as well.
    EXPECT_FALSE(lm->save_language_preference("fr"));
    EXPECT_EQ(read("language_config.json"), saved);
}

// A translation file that is there but does not parse is refused: the texts and the language in
// use stay, the choice is not saved, and the next start comes up as before.
TEST_F(LanguageTest, ABrokenTranslationFileKeepsThePreviousTextsAndAnswersFalse) {
    write("languages/en.json", kEnglish);
    write("languages/tr.json", R"({"common": {"lang": "tr"}})");
    const std::pair<const char*, std::string> broken[] = {
        {"not JSON", "{ not json"},
        {"not UTF-8", "{\"common\": {\"lang\": \"d\xe9\"}}"},
        {"not an object", "[\"de\"]"},
    };
    // Before each broken de.json, the manager first switches to "tr", so a refusal can be told
    // apart from a fall-back to English. Both switch_language and load_translations must answer
    // false without printing any fall-back line.
    for (const auto& [what, text] : broken) {
        SCOPED_TRACE(what);
        write("languages/de.json", text);
        auto [lm, out] = make();
        ASSERT_TRUE(lm->switch_language("tr"));
        const std::string saved = read("language_config.json");
        testing::internal::CaptureStdout();
        EXPECT_FALSE(lm->switch_language("de"));
        EXPECT_FALSE(lm->load_translations("de"));
        const std::string lines = testing::internal::GetCapturedStdout();
        EXPECT_THAT(lines, HasSubstr("[ERROR] Failed to load translations: "));
        EXPECT_THAT(lines, Not(HasSubstr("Falling back")));
        EXPECT_EQ(lm->get_current_language(), "tr");
        EXPECT_EQ(lm->get("common.lang"), "tr");  // the previous tree
        EXPECT_EQ(read("language_config.json"), saved);

        // A new manager reads the choice saved before the failed switch and serves the "tr" tree.
        auto [restarted, start_lines] = make();  // the saved choice at the next start
        EXPECT_EQ(restarted->get_current_language(), "tr");
        EXPECT_EQ(restarted->get("common.lang"), "tr");
        // Resetting the saved choice to "en" makes every round start like the first one.
        write("language_config.json", R"({"language": "en"})");
    }
    // With en.json broken as well, start-up has no tree to serve.
    write("languages/en.json", "{ broken too");
    auto [lm, out] = make();
    EXPECT_EQ(lm->get("common.ok"), "common.ok");  // nothing to serve: the lookup rules apply
}

TEST_F(LanguageTest, LoadTranslationsKeepsTheCurrentCode) {
    write("languages/en.json", kEnglish);
    write("languages/de.json", kGerman);
    auto [lm, out] = make();
    // The German tree is now served, but the current code stays "en".
    ASSERT_TRUE(lm->load_translations("de"));
    EXPECT_EQ(lm->get("common.lang"), "de");
    EXPECT_EQ(lm->get_current_language(), "en");
    testing::internal::CaptureStdout();
    // An unknown code logs the error yet answers true, because the English file it falls back to
    // does load.
    EXPECT_TRUE(lm->load_translations("xx"));  // an unknown code loads English
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("[ERROR] Invalid language code: xx"));
    EXPECT_EQ(lm->get("common.lang"), "en");
}

TEST_F(LanguageTest, Lookup) {
    write("languages/en.json", kEnglish);
    auto [lm, out] = make();
    struct Case {
        std::string key;
        std::optional<QString> fallback;
        NamedValues values;
        QString expected;
        std::string line;  // a console line the lookup must print, or empty for none
    };
    // The cases pin these lookup rules. A key that does not end on a leaf answers the fallback or
    // the key. A missing value leaves the text unfilled and prints a warning. A positional {} with
    // values given is an error that answers the fallback or the key, but with no values the raw
    // text comes back untouched, including doubled braces. Values make doubled braces single. A
    // non-string leaf, such as 42, comes back as its JSON text. The empty key answers the empty
    // text.
    const std::vector<Case> cases{
        {"common.ok", std::nullopt, {}, "OK", ""},
        {"common.missing", std::nullopt, {}, "common.missing", ""},
        {"common.missing", "Fallback {count}", {{"count", 5}}, "Fallback {count}", ""},
        {"common.ok.deeper", "d", {}, "d", ""},
        {"log_messages.found", std::nullopt, {{"count", 5}, {"city", "İzmir"}}, "Found 5 businesses in İzmir", ""},
        {"log_messages.found", std::nullopt, {}, "Found {count} businesses in {city}", ""},
        {"log_messages.count_only", std::nullopt, {{"count", 5}, {"unused", "x"}}, "5 records", ""},
        {"log_messages.count_only", std::nullopt, {{"other", 1}}, "{count} records",
         "[WARNING] Missing format key 'count' in translation: log_messages.count_only"},
        {"log_messages.positional", "Default", {{"total", 3}}, "Default",
         "[ERROR] Failed to get translation for 'log_messages.positional': "},
        {"log_messages.positional", std::nullopt, {{"total", 3}}, "log_messages.positional",
         "[ERROR] Failed to get translation for 'log_messages.positional': "},
        {"log_messages.positional", std::nullopt, {}, "Item {} of {total}", ""},
        {"log_messages.braces", std::nullopt, {}, "Use {{name}} for {count}", ""},
        {"log_messages.braces", std::nullopt, {{"count", 2}}, "Use {name} for 2", ""},
        {"log_messages.literal", std::nullopt, {{"x", 1}}, "{literal}", ""},
        {"log_messages.unicode", std::nullopt, {{"şehir", "Muğla"}, {"sayı", 12}}, "Muğla için 12 kayıt", ""},
        {"log_messages.number", std::nullopt, {{"x", 1}}, "42", ""},
        {"log_messages.number.x", "n", {}, "n", ""},
        {"", std::nullopt, {}, "", ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(lm->get(c.key, c.fallback, c.values), c.expected) << c.key;
        const std::string lines = testing::internal::GetCapturedStdout();
        // An empty expected line means the lookup must print nothing at all, not merely avoid one
        // warning.
        if (c.line.empty()) EXPECT_EQ(lines, "") << c.key;
        else EXPECT_THAT(lines, HasSubstr(c.line)) << c.key;
    }
    // get_utf8 answers the same filled text as a UTF-8 std::string.
    EXPECT_EQ(lm->get_utf8("log_messages.found", std::nullopt, {{"count", 1}, {"city", "Çorum"}}),
              "Found 1 businesses in Çorum");
    // A key that names an object answers compact JSON with the keys sorted. The file lists ok,
    // title, lang; the answer lists lang, ok, title.
    EXPECT_EQ(lm->get("common").toStdString(), R"({"lang":"en","ok":"OK","title":"Quarrix"})");
}

// fill_placeholders reports through two out-parameters. "missing" receives the first name that has
// no value. "error" receives a message for a malformed or unsupported field. Both stay null when
// the text fills.
TEST(FillPlaceholders, FormsAndErrors) {
    struct Case {
        QString text;
        NamedValues values;
        QString expected;   // when filled
        QString missing;    // when a value is missing
        bool error = false;
    };
    // When a name is given twice, the later value wins. A double that is a whole number prints
    // without a fraction, so 2.0 gives "2". Spaces inside braces belong to the name. Positional,
    // indexed, attribute, conversion and format-spec fields are all errors. The first problem from
    // the left decides whether the result is a missing name or an error.
    const std::vector<Case> cases{
        {"{a}-{b}-{a}", {{"a", 1}, {"b", "x"}}, "1-x-1", {}},
        {"{a}", {{"a", "first"}, {"a", "last"}}, "last", {}},
        {"{a}", {{"a", 0.5}}, "0.5", {}},
        {"{a}", {{"a", 2.0}}, "2", {}},
        {"{a}", {{"a", -12345678901LL}}, "-12345678901", {}},
        {"{a}", {{"a", std::size_t{7}}}, "7", {}},
        {"{a}", {{"a", QString("Ж")}}, "Ж", {}},
        {"{a}", {{"a", std::string("ü")}}, "ü", {}},
        {"{{{a}}}", {{"a", 1}}, "{1}", {}},
        {"}}{{", {{"a", 1}}, "}{", {}},
        {"{ a }", {{"a", 1}}, {}, " a "},
        {"{b} then {}", {{"a", 1}}, {}, "b"},  // the first problem from the left decides
        {"{} then {b}", {{"a", 1}}, {}, {}, true},
        {"{0}", {{"a", 1}}, {}, {}, true},
        {"a } b", {{"a", 1}}, {}, {}, true},
        {"a { b", {{"a", 1}}, {}, {}, true},
        {"tail {", {{"a", 1}}, {}, {}, true},
        {"{a{b}}", {{"a", 1}}, {}, {}, true},
        {"{a.real}", {{"a", 1}}, {}, {}, true},
        {"{a[0]}", {{"a", 1}}, {}, {}, true},
        {"{a!r}", {{"a", 1}}, {}, {}, true},
        {"{a:>5}", {{"a", 1}}, {}, {}, true},
        {"{b:>5}", {{"a", 1}}, {}, "b"},
    };
    // Only one outcome is checked per case. For error cases the returned text is not looked at.
    for (const auto& c : cases) {
        QString missing;
        QString error;
        const QString out = qx::fill_placeholders(c.text, c.values, &missing, &error);
        if (c.error) {
            EXPECT_FALSE(error.isEmpty()) << c.text.toStdString();
        } else if (!c.missing.isNull()) {
            EXPECT_EQ(missing, c.missing) << c.text.toStdString();
            // A missing name must not also be reported as an error.
            EXPECT_TRUE(error.isNull()) << c.text.toStdString();
        } else {
            EXPECT_EQ(out, c.expected) << c.text.toStdString();
            EXPECT_TRUE(missing.isNull() && error.isNull()) << c.text.toStdString();
        }
    }
}

TEST_F(LanguageTest, SectorsInFileOrderWithEnglishFallback) {
    auto [lm, out] = make();
    testing::internal::CaptureStdout();
    // With neither the German nor the English file present, the fall-back is still logged and the
    // list is empty.
    EXPECT_TRUE(lm->load_sectors("de").isEmpty());  // neither file
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("[INFO] Falling back to English sectors"));

    // Duplicates and file order are both kept. The list is not sorted or deduplicated.
    write("sectors_en.json", R"({"sectors": ["Restaurant", "Bakery", "Restaurant", "Café"]})");
    testing::internal::CaptureStdout();
    EXPECT_EQ(lm->load_sectors("de"), (QStringList{"Restaurant", "Bakery", "Restaurant", "Café"}));
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_THAT(lines, HasSubstr("[ERROR] Sector file not found: " + (dir_ / "sectors_de.json").string()));
    EXPECT_THAT(lines, HasSubstr("[OK] Loaded 4 sectors for language: en"));
    // With no argument, the current language is used, which here is "en" with no file of its own.
    EXPECT_EQ(lm->load_sectors().size(), 4);  // the current language, en

    write("sectors_tr.json", R"({"sectors": ["Lokanta", "Fırın"]})");
    EXPECT_EQ(lm->load_sectors("tr"), (QStringList{"Lokanta", "Fırın"}));
    write("sectors_ru.json", R"({"other": 1})");
    // A file that exists but has no "sectors" list answers empty and does not fall back to
    // English.
    EXPECT_TRUE(lm->load_sectors("ru").isEmpty());
    // The 4 entries come from sectors_en.json, so the path-like code is handled as an unknown code
    // instead of being used as a file name.
    EXPECT_EQ(lm->load_sectors("../sectors_en").size(), 4);  // never a path outside the directory

    write("sectors_ru.json", R"({"sectors": ["Бар", 7, null, {"name": "Кафе"}, "", "Отель"]})");
    testing::internal::CaptureStdout();
    EXPECT_EQ(lm->load_sectors("ru"), (QStringList{"Бар", "Отель"}));
    const std::string skipped = testing::internal::GetCapturedStdout();
    EXPECT_EQ(skipped, "[WARNING] Skipped 4 sector entries that are not text in: " +
                           (dir_ / "sectors_ru.json").string() + "\n[OK] Loaded 2 sectors for language: ru\n");

    write("sectors_de.json", "[broken");  // a broken file has no fallback
    testing::internal::CaptureStdout();
    EXPECT_TRUE(lm->load_sectors("de").isEmpty());
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("[ERROR] Failed to load sectors: "));
}

// The table holds four languages in a fixed order. Each flag path is images/flags/<code>.png under
// the application directory. A code outside the table, such as "fr", has no flag.
TEST_F(LanguageTest, AvailableLanguagesAndFlags) {
    auto [lm, out] = make();
    const auto list = lm->get_available_languages();
    ASSERT_EQ(list.size(), 4u);
    const std::vector<std::pair<std::string, QString>> expected{
        {"en", "English"}, {"tr", "Türkçe"}, {"de", "Deutsch"}, {"ru", "Русский"}};
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].code, expected[i].first);
        EXPECT_EQ(list[i].name, expected[i].second);
        EXPECT_EQ(list[i].flag, dir_ / "images" / "flags" / (expected[i].first + ".png"));
    }
    EXPECT_EQ(lm->get_flag_path("fr"), std::nullopt);
    EXPECT_EQ(lm->get_config_path(), dir_ / "language_config.json");
    EXPECT_EQ(lm->get_language_file_path("ru"), dir_ / "languages" / "ru.json");
}

// The reader counts any answer that is not wholly one language as odd, whether it mixes languages
// or leaves a placeholder unfilled. The switcher alternates, with even i giving "de" and odd i
// giving "en". The last pass, i = 99, leaves "en" current.
TEST_F(LanguageTest, LookupsDuringSwitchesSeeOneWholeLanguage) {
    write("languages/en.json", kEnglish);
    write("languages/de.json", kGerman);
    auto [lm, out] = make();
    std::atomic<bool> done{false};
    std::atomic<int> odd{0};
    testing::internal::CaptureStdout();
    std::thread switcher([&] {
        for (int i = 0; i < 100; ++i) lm->switch_language(i % 2 ? "en" : "de");
        done = true;
    });
    std::thread reader([&] {
        while (!done) {
            const QString text = lm->get("log_messages.found", std::nullopt, {{"count", 1}, {"city", "X"}});
            if (text != "Found 1 businesses in X" && text != "1 Unternehmen in X gefunden") ++odd;
        }
    });
    switcher.join();
    reader.join();
    // The switches' console lines are discarded. The call only ends the capture.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(odd, 0);
    EXPECT_EQ(lm->get_current_language(), "en");
    EXPECT_EQ(lm->get("common.lang"), "en");
}

// Four threads race to the first call and must all get the same instance, which then serves the
// English file written here.
TEST_F(LanguageTest, OneSharedManager) {
    write("languages/en.json", kEnglish);
    std::vector<LanguageManager*> seen(4);
    std::vector<std::thread> threads;
    testing::internal::CaptureStdout();
    // Each thread writes only its own slot of seen, so the vector itself is never shared for
    // writing.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &qx::get_language_manager(); });
    for (auto& t : threads) t.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::set<LanguageManager*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(qx::get_language_manager().get("common.ok"), "OK");
}

}  // namespace
