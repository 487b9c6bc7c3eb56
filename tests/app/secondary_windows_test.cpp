// The main window's doors to the other windows: data history and settings (one of each, raised
// when open), the record export through the window's boxes, and the update window when the update
// service announces a newer version.
#include <cstdlib>
#include <filesystem>

#include <QCoreApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/widgets/quarrix_scraper_pro.h"
#include "app_test_support.h"
#include "fake_update_service.h"
#include "history/widgets/data_history_viewer.h"
#include "settings/widgets/settings_dialog.h"
#include "store/mongodb/mongodb_manager.h"
#include "config/secure_config.h"
#include "update/widgets/update_notification_window.h"

namespace qx::test {
namespace {

OperatorProfile operator_profile() {
    return {"65d4e5f60718293a4b5c6d7e", "doors", "Door Operator", "+905327778899", "", ""};
}
const std::string kTerminal = "7f6e5d4c-3b2a-4190-8f7e-6d5c4b3a2918";

bool wait_for_condition(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class SecondaryWindows : public ::testing::Test {
protected:
    void SetUp() override {
        use_reference_database();
        QuarrixScraperPro::update_check_on_start = false;
    }
    AppDirs dirs;
    ScriptedBoxes boxes;
};

TEST_F(SecondaryWindows, HistoryAndSettingsOpenOnceAndAreRaisedAfterwards) {
    QuarrixScraperPro w(operator_profile(), kTerminal);
    qx::test::wait_for_lists(w);
    child<QPushButton>(w, "history_button")->click();
    ASSERT_TRUE(w.data_history_window);
    auto* history = qobject_cast<DataHistoryViewer*>(w.data_history_window.data());
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->user_id(), operator_profile().id);
    EXPECT_TRUE(history->isVisible());
    child<QPushButton>(w, "history_button")->click();
    EXPECT_EQ(w.data_history_window.data(), history);
    EXPECT_EQ(w.findChildren<DataHistoryViewer*>().size(), 1);

    child<QPushButton>(w, "settings_button")->click();
    ASSERT_TRUE(w.settings_window);
    QWidget* settings = w.settings_window;
    EXPECT_NE(qobject_cast<SettingsDialog*>(settings), nullptr);
    child<QPushButton>(w, "settings_button")->click();
    EXPECT_EQ(w.settings_window.data(), settings);
    EXPECT_EQ(w.findChildren<SettingsDialog*>().size(), 1);
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(SecondaryWindows, ExportWarnsWithoutRecordsAndWritesTheOperatorsRecords) {
    QuarrixScraperPro w(operator_profile(), kTerminal);
    qx::test::wait_for_lists(w);
    child<QPushButton>(w, "export_button")->click();
    ASSERT_TRUE(wait_for_condition([&] { return boxes->shown.size() == 1; }, 30));  // the read runs on a worker
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, DialogKind::Warning);
    EXPECT_EQ(boxes->shown[0].text, "No data to export");

    BusinessRecord record;
    record.il = "İstanbul";
    record.ilce = "Kadıköy";
    record.isim = "Kapı Ltd";
    record.telefon = "+90 216 555 00 11";
    w.save_business_to_db(record);
    EXPECT_EQ(w.run().state().total_collected, 1);

    const auto path = dirs.work() / "records.xlsx";
    boxes->answer_path(QString::fromStdString(path.string()));
    child<QPushButton>(w, "export_button")->click();
    ASSERT_TRUE(wait_for_condition([&] { return boxes->shown.size() == 3; }, 30));
    ASSERT_EQ(boxes->shown.size(), 3u);
    EXPECT_EQ(boxes->shown[1].kind, DialogKind::SaveFile);
    EXPECT_EQ(boxes->shown[2].kind, DialogKind::Information) << boxes->shown[2].text.toStdString();
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(SecondaryWindows, ANewerVersionOpensTheUpdateWindow) {
    FakeUpdateService service;
    service.answer_json(FakeUpdateService::release("99.0"));
    ::setenv("UPDATE_API_URL", service.url().c_str(), 1);
    SecureConfig::set_encrypted_data(std::nullopt);
    QuarrixScraperPro::update_check_on_start = true;
    QuarrixScraperPro w(operator_profile(), kTerminal);
    qx::test::wait_for_lists(w);
    QuarrixScraperPro::update_check_on_start = false;
    ASSERT_TRUE(wait_for_condition([&] { return !w.findChildren<UpdateNotificationWindow*>().isEmpty(); }, 10));
    auto* window = w.findChildren<UpdateNotificationWindow*>().front();
    EXPECT_EQ(window->update_info().latest_version, "99.0");
    EXPECT_TRUE(window->isVisible());
    ::unsetenv("UPDATE_API_URL");
    SecureConfig::set_encrypted_data(std::nullopt);
}

TEST_F(SecondaryWindows, AnUnreachableUpdateServiceIsOneWarningLine) {
    ::setenv("UPDATE_API_URL", ("http://127.0.0.1:" + std::to_string(free_port()) + "/admin/version_api.php").c_str(), 1);
    SecureConfig::set_encrypted_data(std::nullopt);
    QuarrixScraperPro w(operator_profile(), kTerminal);
    qx::test::wait_for_lists(w);
    w.check_for_updates_async();
    ASSERT_TRUE(wait_for_condition([&] { return log_messages(child<QPlainTextEdit>(w, "log_text")).contains("[Update Check] Could not check for updates"); }, 10));
    EXPECT_TRUE(w.findChildren<UpdateNotificationWindow*>().isEmpty());
    ::unsetenv("UPDATE_API_URL");
    SecureConfig::set_encrypted_data(std::nullopt);
}

}  // namespace
}  // namespace qx::test
