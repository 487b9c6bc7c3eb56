// The main window on the embedded store, with no database server configured: the first start
// shows the provinces from the shipped data file; a file that is not a database gives one clear
// error box and is left as it was.
#include <QComboBox>
#include <QListWidget>

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/widgets/quarrix_scraper_pro.h"
#include "app_test_support.h"
#include "config/secure_config.h"
#include "support/file_access.h"

using qx::test::child;

namespace {

using qx::QuarrixScraperPro;

class EmbeddedStart : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* key : {"MONGODB_URI", "MONGODB_HOST", "MONGODB_PORT", "MONGODB_USERNAME", "MONGODB_PASSWORD",
                                "QUARRIX_DB_PATH"}) {
            ::unsetenv(key);
        }
        qx::SecureConfig::set_encrypted_data(std::nullopt);
    }
    std::unique_ptr<QuarrixScraperPro> open() {
        auto w = std::make_unique<QuarrixScraperPro>(
            qx::OperatorProfile{"65a1b2c3d4e5f60718293a4b", "tester", "Test Operator", "+905320000000", "", ""},
            "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
        qx::test::wait_for_lists(*w);
        return w;
    }

    qx::test::AppDirs dirs;
    qx::test::ScriptedBoxes boxes;
};

TEST_F(EmbeddedStart, FirstStartShowsTheProvincesWithoutAnyServer) {
    auto w = open();
    EXPECT_EQ(boxes->message_boxes(), 0u);
    EXPECT_STREQ(w->mongodb_manager->backend(), "embedded");
    EXPECT_TRUE(w->mongodb_manager->is_quarrix_connected());
    EXPECT_EQ(child<QComboBox>(*w, "province_combo")->count(), 82);  // ALL PROVINCES and the 81 provinces
    EXPECT_GT(child<QListWidget>(*w, "district_listbox")->count(), 0);
    EXPECT_TRUE(std::filesystem::exists(dirs.work() / "quarrix.db"));
}

TEST_F(EmbeddedStart, AFileThatIsNotADatabaseGivesOneClearErrorBoxAndStaysAsItWas) {
    const std::string content = "name,phone\nÇiçek Büfe,0532\n" + std::string(4000, '#');
    qx::test::write_file(dirs.work() / "quarrix.db", content);
    auto w = open();
    ASSERT_EQ(boxes->message_boxes(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Database Error");
    EXPECT_TRUE(boxes->shown[0].text.startsWith("Failed to open the database file quarrix.db")) << boxes->shown[0].text.toStdString();
    EXPECT_TRUE(boxes->shown[0].text.contains("not a usable database file")) << boxes->shown[0].text.toStdString();
    EXPECT_TRUE(boxes->shown[0].text.contains("it was left unchanged")) << boxes->shown[0].text.toStdString();
    EXPECT_EQ(child<QComboBox>(*w, "province_combo")->count(), 0);
    EXPECT_EQ(qx::test::read_file(dirs.work() / "quarrix.db"), content);
}

// A file the operator may not write or read, or a folder he may not write: the box names the file
// and why; nothing changes.
TEST_F(EmbeddedStart, AFileThatCannotBeWrittenOrReadGivesOneClearErrorBoxAndStaysAsItWas) {
    namespace fs = std::filesystem;
    const fs::path file = dirs.work() / "quarrix.db";
    const struct {
        fs::path locked;
        fs::perms mode;
        const char* reason;
    } cases[] = {
        {file, fs::perms::owner_read, "the file or its folder cannot be written (read-only)"},
        {dirs.work(), fs::perms::owner_read | fs::perms::owner_exec, "the file or its folder cannot be written ("},
        {file, fs::perms::none, "the database cannot be opened (unable to open database file (Permission denied))"},
    };
    for (const auto& c : cases) {
        fs::remove(file);
        open().reset();  // a first start makes the file with its reference data
        const std::string content = qx::test::read_file(file);
        ASSERT_GT(content.size(), 0u);
        boxes->shown.clear();
        const fs::perms mode = fs::status(c.locked).permissions();
        fs::permissions(c.locked, c.mode);
        {
            qx::test::WithoutFileOverride as_a_user;
            auto w = open();
            EXPECT_EQ(child<QComboBox>(*w, "province_combo")->count(), 0);
        }
        fs::permissions(c.locked, mode);
        ASSERT_EQ(boxes->message_boxes(), 1u) << c.reason;
        const std::string text = boxes->shown[0].text.toStdString();
        EXPECT_EQ(boxes->shown[0].title, "Database Error");
        EXPECT_EQ(text.rfind("Failed to open the database file quarrix.db\n\n", 0), 0u) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_NE(text.find("it was left unchanged"), std::string::npos) << text;
        EXPECT_EQ(qx::test::read_file(file), content) << c.reason;
    }
}

}  // namespace
