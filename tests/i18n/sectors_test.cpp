// load_sectors / save_sectors on the sector files of the application directory.
#include <gtest/gtest.h>

#include "common/app_dir.h"
#include "i18n/sectors.h"
#include "support/console_capture.h"
#include "support/test_env.h"

namespace {

using qx::test::ConsoleCapture;

// A fresh application directory for each test. The ConsoleCapture member gathers the console
// lines, which tests read with text() and reset with clear().
class Sectors : public ::testing::Test {
protected:
    void SetUp() override { qx::set_application_directory(dir.path()); }
    void TearDown() override { qx::set_application_directory({}); }
    qx::test::TempDir dir;
    ConsoleCapture console;
};

// Sorting is by code point. Uppercase "Zeytin" therefore comes before lowercase "a", and "Ç"
// (U+00C7) comes after every ASCII letter. Loading answers the file's order unchanged.
TEST_F(Sectors, SavingSortsByCodePointAndWritesUtf8) {
    EXPECT_TRUE(qx::save_sectors({"b", "Zeytin", "Çiçekçi", "a"}, "en"));
    EXPECT_EQ(qx::test::read_file(dir / "sectors_en.json"),
              "{\n  \"sectors\": [\n    \"Zeytin\",\n    \"a\",\n    \"b\",\n    \"Çiçekçi\"\n  ]\n}");
    EXPECT_EQ(console.text(), "[OK] 4 sektor kaydedildi (EN)\n");
    console.clear();
    EXPECT_EQ(qx::load_sectors("en"), (std::vector<std::string>{"Zeytin", "a", "b", "Çiçekçi"}));
    EXPECT_EQ(console.text(), "[OK] 4 sektor yuklendi (EN)\n");
}

// With no code given, both the save and the load use the "tr" file.
TEST_F(Sectors, TurkishIsTheDefaultLanguage) {
    EXPECT_TRUE(qx::save_sectors({"Kafe"}));
    EXPECT_TRUE(std::filesystem::exists(dir / "sectors_tr.json"));
    EXPECT_EQ(qx::load_sectors(), std::vector<std::string>{"Kafe"});
    EXPECT_NE(console.text().find("(TR)"), std::string::npos);
}

// A missing file answers an empty list and prints one error line. Unlike the language manager's
// loader, it never falls back to English, even though sectors_en.json exists.
TEST_F(Sectors, MissingFileGivesAnEmptyListWithoutFallback) {
    qx::test::write_file(dir / "sectors_en.json", R"({"sectors": ["Cafe"]})");
    EXPECT_TRUE(qx::load_sectors("de").empty());
    EXPECT_EQ(console.text(), "[ERROR] Sektor dosyasi bulunamadi: " + (dir / "sectors_de.json").string() + "\n");
}

// Three distinct outcomes. Unparsable JSON gives a parse error. A missing "sectors" key is a
// successful load of 0. A "sectors" value that is not a list gives a different error line.
TEST_F(Sectors, BrokenOrIncompleteFiles) {
    qx::test::write_file(dir / "sectors_ru.json", "{\"sectors\": [");
    EXPECT_TRUE(qx::load_sectors("ru").empty());
    EXPECT_EQ(console.text().rfind("[ERROR] JSON parse hatasi: ", 0), 0u) << console.text();

    console.clear();
    qx::test::write_file(dir / "sectors_ru.json", R"({"other": 1})");
    EXPECT_TRUE(qx::load_sectors("ru").empty());
    EXPECT_EQ(console.text(), "[OK] 0 sektor yuklendi (RU)\n");

    console.clear();
    qx::test::write_file(dir / "sectors_ru.json", R"({"sectors": "Kafe"})");
    EXPECT_TRUE(qx::load_sectors("ru").empty());
    EXPECT_EQ(console.text().rfind("[ERROR] Sektor yuklenirken hata: ", 0), 0u) << console.text();
}

TEST_F(Sectors, ItemsThatAreNoTextAreSkippedWithOneWarning) {
    qx::test::write_file(dir / "sectors_tr.json",
                         R"({"sectors": ["Kafe", 1, null, {"isim": "Otel"}, "", ["Bar"], true, "Fırın"]})");
    // Six entries are skipped (number, null, object, empty string, array and boolean), and they
    // are reported in one warning line.
    EXPECT_EQ(qx::load_sectors("tr"), (std::vector<std::string>{"Kafe", "Fırın"}));
    EXPECT_EQ(console.text(), "[WARNING] 6 gecersiz sektor atlandi: " + (dir / "sectors_tr.json").string() +
                                  "\n[OK] 2 sektor yuklendi (TR)\n");
}

// Start-up reads the Turkish list once; later calls keep it.
TEST_F(Sectors, StartupListIsReadOnce) {
    qx::test::write_file(dir / "sectors_tr.json", R"({"sectors": ["Kafe", "Otel"]})");
    qx::read_startup_sectors();
    EXPECT_EQ(qx::SECTORS, (std::vector<std::string>{"Kafe", "Otel"}));
    EXPECT_EQ(console.text(), "[OK] 2 sektor yuklendi (TR)\n");
    qx::test::write_file(dir / "sectors_tr.json", R"({"sectors": ["Bar"]})");
    // The second call neither reads the changed file nor prints. SECTORS keeps the first two
    // entries, and default_sectors refers to that same object.
    qx::read_startup_sectors();
    EXPECT_EQ(&qx::default_sectors(), &qx::SECTORS);
    EXPECT_EQ(qx::SECTORS.size(), 2u);
    EXPECT_EQ(console.text(), "[OK] 2 sektor yuklendi (TR)\n");
}

TEST_F(Sectors, UnwritableFileIsReported) {
    // Pointing at a folder that does not exist makes the write fail, so save answers false and
    // prints an error.
    qx::set_application_directory(dir / "missing");
    EXPECT_FALSE(qx::save_sectors({"a"}, "en"));
    EXPECT_EQ(console.text().rfind("[ERROR] Sektor kaydedilemedi: ", 0), 0u) << console.text();
}

}  // namespace
