// The settings dialog on the offscreen platform, over a settings store in a temporary folder and a
// language manager reading this test's own copy of the translation files.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QSpinBox>
#include <QTest>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "common/widgets/dialogs.h"
#include "common/app_dir.h"
#include "common/json_file.h"
#include "i18n/language_manager.h"
#include "settings/settings_manager.h"
#include "settings/widgets/settings_dialog.h"
#include "support/test_env.h"

using qx::DialogKind;
using qx::ordered_json;
using qx::SettingsDialog;
using qx::SettingsManager;

namespace {

const char* const EVENTS[] = {"task_start", "task_stop", "task_resume", "error", "task_complete", "system"};

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_app_dir_ = qx::application_directory();
        std::filesystem::create_directories(dir_.path() / "languages");
        std::filesystem::copy_file(qx::test::source_dir() / "languages" / "en.json",
                                   dir_.path() / "languages" / "en.json");
        qx::set_application_directory(dir_.path());
        boxes_ = std::make_shared<qx::ScriptedDialogs>();
        qx::set_dialogs(boxes_);
    }
    void TearDown() override {
        if (dialog_) dialog_->close();
        flush();
        qx::set_dialogs(nullptr);
        qx::set_application_directory(previous_app_dir_);
    }

    // A store over `user_settings.json` in the temporary folder, holding `saved` when given.
    SettingsManager& store(const std::optional<ordered_json>& saved = std::nullopt) {
        if (saved) qx::test::write_file(settings_file(), saved->dump(2));
        settings_ = std::make_unique<SettingsManager>(settings_file());
        return *settings_;
    }
    std::filesystem::path settings_file() const { return dir_.path() / "user_settings.json"; }
    ordered_json file_contents() const { return ordered_json::parse(qx::test::read_file(settings_file())); }

    qx::LanguageManager& languages() {
        if (!languages_) languages_ = std::make_unique<qx::LanguageManager>();
        return *languages_;
    }

    SettingsDialog* open(QWidget* parent = nullptr) {
        if (!settings_) store();
        dialog_ = new SettingsDialog(parent, *settings_, languages());
        dialog_->show();
        return dialog_;
    }

    static void flush() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    std::string delay_line_text() const { return dialog_->delay_line()->text().toStdString(); }

    qx::test::TempDir dir_;
    std::filesystem::path previous_app_dir_;
    std::shared_ptr<qx::ScriptedDialogs> boxes_;
    std::unique_ptr<SettingsManager> settings_;
    std::unique_ptr<qx::LanguageManager> languages_;
    QPointer<SettingsDialog> dialog_;
};

TEST_F(SettingsDialogTest, OpensOnTheStoredValuesWithItsTexts) {
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_));
    EXPECT_EQ(dialog_->windowTitle(), "Settings");
    EXPECT_EQ(dialog_->size(), QSize(550, 480));
    EXPECT_EQ(dialog_->minimumSize(), dialog_->maximumSize());
    EXPECT_EQ(dialog_->findChild<QLabel*>("heading")->text(), "Settings");

    QTabWidget* tabs = dialog_->tabs();
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), "Performance");
    EXPECT_EQ(tabs->tabText(1), "Data");
    EXPECT_EQ(tabs->tabText(2), "Notifications");
    EXPECT_EQ(tabs->tabText(3), "Network");
    EXPECT_EQ(dialog_->proxies_edit()->toPlainText(), "");
    EXPECT_EQ(dialog_->reset_button()->text(), "Reset");
    EXPECT_EQ(dialog_->save_button()->text(), "Save");
    EXPECT_EQ(dialog_->cancel_button()->text(), "Cancel");
    EXPECT_LT(dialog_->reset_button()->x(), dialog_->save_button()->x());
    EXPECT_LT(dialog_->save_button()->x(), dialog_->cancel_button()->x());

    const char* labels[] = {"Rapid (Fastest)", "Fast (Recommended)", "Slow (Safe)", "Turtle (Slowest)"};
    for (int i = 0; i < 4; ++i) {
        QRadioButton* button = dialog_->speed_button(SettingsDialog::SPEED_MODES[i]);
        EXPECT_EQ(button->text(), labels[i]);
        EXPECT_EQ(button->isChecked(), i == 1);
    }
    EXPECT_EQ(delay_line_text(), "  Scroll: 1s  |  Click: 0.5s  |  Page Load: 2s");
    EXPECT_TRUE(dialog_->email_checkbox()->isChecked());
    EXPECT_FALSE(dialog_->mobile_only_checkbox()->isChecked());
    EXPECT_EQ(dialog_->mobile_prefix_entry()->text(), "+905");
    EXPECT_TRUE(dialog_->whatsapp_checkbox()->isChecked());
    const char* event_labels[] = {"Task Starts", "Task Stops", "Task Resumes", "Errors", "Task Completes",
                                  "System Messages"};
    for (int i = 0; i < 6; ++i) {
        QCheckBox* box = dialog_->event_checkbox(EVENTS[i]);
        EXPECT_EQ(box->text(), event_labels[i]);
        EXPECT_TRUE(box->isChecked()) << EVENTS[i];
        EXPECT_TRUE(box->isEnabled()) << EVENTS[i];
    }
}

TEST_F(SettingsDialogTest, TextsComeFromTheTranslationsWithEnglishDefaults) {
    qx::test::write_file(dir_.path() / "languages" / "en.json",
                         R"({"settings": {"title": "Ayarlar", "speed_turtle": "Kaplumbağa"},
                             "common": {"save": "Kaydet"}})");
    open();
    EXPECT_EQ(dialog_->windowTitle(), "Ayarlar");
    EXPECT_EQ(dialog_->save_button()->text(), "Kaydet");
    EXPECT_EQ(dialog_->speed_button("turtle")->text(), "Kaplumbağa");
    EXPECT_EQ(dialog_->cancel_button()->text(), "Cancel");
    EXPECT_EQ(dialog_->tabs()->tabText(2), "Notifications");
}

TEST_F(SettingsDialogTest, EachSpeedModeShowsItsDelaysAsTheTableHoldsThem) {
    open();
    const struct {
        const char* mode;
        const char* line;
    } cases[] = {
        {"turtle", "  Scroll: 3s  |  Click: 2s  |  Page Load: 5s"},
        {"rapid", "  Scroll: 0.5s  |  Click: 0.3s  |  Page Load: 1s"},
        {"slow", "  Scroll: 2s  |  Click: 1s  |  Page Load: 3s"},
        {"fast", "  Scroll: 1s  |  Click: 0.5s  |  Page Load: 2s"},
    };
    for (const auto& c : cases) {
        QTest::mouseClick(dialog_->speed_button(c.mode), Qt::LeftButton);
        EXPECT_EQ(delay_line_text(), c.line) << c.mode;
        EXPECT_EQ(dialog_->selected_speed_mode(), c.mode);
    }
}

TEST_F(SettingsDialogTest, AStoredDelayTableIsShownAsStoredWithZeroForAMissingMember) {
    // A mode of the file's own: its table is not filled in from the defaults.
    store(ordered_json::parse(R"({"performance": {"speed_mode": "warp",
                                  "delays": {"warp": {"scroll": 2.25, "click": 1.0}}}})"));
    open();
    EXPECT_EQ(delay_line_text(), "  Scroll: 2.25s  |  Click: 1.0s  |  Page Load: 0s");
}

TEST_F(SettingsDialogTest, AnUnknownSpeedModeSelectsNothingShowsZerosAndIsKeptBySave) {
    store(ordered_json::parse(R"({"performance": {"speed_mode": "warp"}})"));
    open();
    for (const char* mode : SettingsDialog::SPEED_MODES) EXPECT_FALSE(dialog_->speed_button(mode)->isChecked());
    EXPECT_EQ(delay_line_text(), "  Scroll: 0s  |  Click: 0s  |  Page Load: 0s");

    boxes_->answer(true);
    dialog_->on_save_click();
    EXPECT_EQ(settings_->get_speed_mode(), "warp");
    EXPECT_EQ(file_contents()["performance"]["speed_mode"], "warp");
}

TEST_F(SettingsDialogTest, WithWhatsAppOffTheEventBoxesAreUncheckedAndDisabledUntilTicked) {
    store(ordered_json::parse(R"({"notifications": {"whatsapp_enabled": false}})"));
    open();
    for (const char* event : EVENTS) {
        EXPECT_FALSE(dialog_->event_checkbox(event)->isChecked()) << event;
        EXPECT_FALSE(dialog_->event_checkbox(event)->isEnabled()) << event;
    }
    dialog_->tabs()->setCurrentIndex(2);
    QTest::mouseClick(dialog_->whatsapp_checkbox(), Qt::LeftButton,{}, QPoint(8, dialog_->whatsapp_checkbox()->height() / 2));
    ASSERT_TRUE(dialog_->whatsapp_checkbox()->isChecked());
    for (const char* event : EVENTS) {
        EXPECT_FALSE(dialog_->event_checkbox(event)->isChecked()) << event;
        EXPECT_TRUE(dialog_->event_checkbox(event)->isEnabled()) << event;
    }
    dialog_->on_save_click();
    const ordered_json saved = file_contents();
    EXPECT_EQ(saved["notifications"]["whatsapp_enabled"], true);
    for (const char* event : EVENTS) EXPECT_EQ(saved["notifications"]["notify_on"][event], false) << event;
}

TEST_F(SettingsDialogTest, UntickingWhatsAppKeepsTheEventSwitchesAsShown) {
    store(ordered_json::parse(
        R"({"notifications": {"whatsapp_enabled": true, "notify_on": {"task_stop": false, "system": false}}})"));
    open();
    EXPECT_FALSE(dialog_->event_checkbox("task_stop")->isChecked());
    EXPECT_TRUE(dialog_->event_checkbox("task_start")->isChecked());
    dialog_->whatsapp_checkbox()->click();
    for (const char* event : EVENTS) EXPECT_FALSE(dialog_->event_checkbox(event)->isEnabled()) << event;
    dialog_->on_save_click();
    const ordered_json saved = file_contents();
    EXPECT_EQ(saved["notifications"]["whatsapp_enabled"], false);
    const ordered_json& notify_on = saved["notifications"]["notify_on"];
    EXPECT_EQ(notify_on["task_start"], true);
    EXPECT_EQ(notify_on["task_stop"], false);
    EXPECT_EQ(notify_on["task_resume"], true);
    EXPECT_EQ(notify_on["error"], true);
    EXPECT_EQ(notify_on["task_complete"], true);
    EXPECT_EQ(notify_on["system"], false);
}

TEST_F(SettingsDialogTest, SaveWritesEveryControlAndCloses) {
    open();
    QTest::mouseClick(dialog_->speed_button("turtle"), Qt::LeftButton);
    dialog_->email_checkbox()->click();
    dialog_->mobile_only_checkbox()->click();
    dialog_->mobile_prefix_entry()->setText("+9053");
    QTest::mouseClick(dialog_->save_button(), Qt::LeftButton);

    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].kind, DialogKind::Information);
    EXPECT_EQ(boxes_->shown[0].title, "Success");
    EXPECT_EQ(boxes_->shown[0].text, "Settings saved successfully!");
    flush();
    EXPECT_FALSE(dialog_);

    const ordered_json saved = file_contents();
    EXPECT_EQ(saved["performance"]["speed_mode"], "turtle");
    EXPECT_EQ(saved["data_collection"]["collect_emails"], false);
    EXPECT_EQ(saved["data_collection"]["mobile_only"], true);
    EXPECT_EQ(saved["data_collection"]["mobile_prefix"], "+9053");
    EXPECT_EQ(saved["notifications"]["whatsapp_enabled"], true);
}

// The mobile filter compares numbers with the prefix: while it is on, one it cannot use is refused,
// and nothing is stored.
TEST_F(SettingsDialogTest, AMobilePrefixThatIsNotPlusAndDigitsIsRefusedWhileTheFilterIsOn) {
    for (const char* typed : {" +90 5 ", "905", "+90a", "+"}) {
        SCOPED_TRACE(typed);
        open();
        boxes_->shown.clear();
        dialog_->mobile_only_checkbox()->setChecked(true);
        dialog_->mobile_prefix_entry()->setText(typed);
        dialog_->on_save_click();
        ASSERT_EQ(boxes_->shown.size(), 1u);
        EXPECT_NE(boxes_->shown[0].kind, DialogKind::Information);
        EXPECT_TRUE(dialog_);
        EXPECT_FALSE(std::filesystem::exists(settings_file()) && file_contents()["data_collection"].value("mobile_prefix", "") == typed);
        dialog_->close();
        flush();
    }
}

// With the filter off the prefix is not used: whatever it holds is saved as typed, with the rest.
TEST_F(SettingsDialogTest, WithTheMobileFilterOffAnyPrefixIsSavedWithTheRest) {
    open();
    boxes_->shown.clear();
    dialog_->mobile_only_checkbox()->setChecked(false);
    dialog_->email_checkbox()->setChecked(!dialog_->email_checkbox()->isChecked());
    const bool emails = dialog_->email_checkbox()->isChecked();
    dialog_->mobile_prefix_entry()->setText("905");
    dialog_->on_save_click();
    flush();
    ASSERT_TRUE(std::filesystem::exists(settings_file()));
    EXPECT_EQ(file_contents()["data_collection"]["mobile_prefix"], "905");
    EXPECT_EQ(file_contents()["data_collection"]["collect_emails"], emails);
    for (const auto& box : boxes_->shown) EXPECT_NE(box.kind, DialogKind::Error);
}

TEST_F(SettingsDialogTest, TheBrowserCountIsWrittenOnlyOnceItIsChanged) {
    open();
    // A new settings file sizes the browsers for the machine: "auto", shown as the lowest value.
    EXPECT_EQ(dialog_->browser_count_spin()->value(), SettingsManager::kAutoBrowsers);
    EXPECT_EQ(dialog_->browser_count_spin()->text(), "Auto");
    EXPECT_EQ(dialog_->browser_count_spin()->maximum(), SettingsManager::kMaxBrowsers);
    dialog_->on_save_click();
    EXPECT_FALSE(file_contents()["performance"].contains("browser_count"));

    open();
    dialog_->browser_count_spin()->setValue(3);
    dialog_->on_save_click();
    EXPECT_EQ(file_contents()["performance"]["browser_count"], 3);
    EXPECT_EQ(settings_->get_browser_count(), 3);
    open();
    EXPECT_EQ(dialog_->browser_count_spin()->value(), 3);
    // Back to auto: written as the word, so that the file says what it means.
    dialog_->browser_count_spin()->setValue(SettingsManager::kAutoBrowsers);
    dialog_->on_save_click();
    EXPECT_EQ(file_contents()["performance"]["browser_count"], "auto");
    EXPECT_EQ(settings_->get_browser_count(), SettingsManager::kAutoBrowsers);
}

TEST_F(SettingsDialogTest, TheLeanBrowserSwitchIsOnByDefaultAndWrittenOnlyOnceItIsChanged) {
    open();
    EXPECT_TRUE(dialog_->lean_browser_checkbox()->isChecked());
    dialog_->on_save_click();
    EXPECT_FALSE(file_contents()["performance"].contains("lean_browser"));
    open();
    dialog_->lean_browser_checkbox()->setChecked(false);
    dialog_->on_save_click();
    EXPECT_EQ(file_contents()["performance"]["lean_browser"], false);
    EXPECT_FALSE(settings_->is_lean_browser_enabled());
    open();
    EXPECT_FALSE(dialog_->lean_browser_checkbox()->isChecked());
}

TEST_F(SettingsDialogTest, TheProxyListIsShownAndSavedOneALineAndOnlyOnceItIsChanged) {
    open();
    dialog_->on_save_click();
    EXPECT_FALSE(file_contents().contains("network"));

    open();
    dialog_->proxies_edit()->setPlainText("  http://127.0.0.1:3128  \n\n# spare\nsocks5://127.0.0.1:1080\n");
    dialog_->on_save_click();
    const std::vector<std::string> saved{"http://127.0.0.1:3128", "# spare", "socks5://127.0.0.1:1080"};
    EXPECT_EQ(file_contents()["network"]["proxies"], ordered_json(saved));
    EXPECT_EQ(settings_->get_proxies(), saved);
    open();
    EXPECT_EQ(dialog_->proxies_edit()->toPlainText(), "http://127.0.0.1:3128\n# spare\nsocks5://127.0.0.1:1080");
}

TEST_F(SettingsDialogTest, AProxyWithAPasswordOrAFaultIsRefusedAndNothingIsSaved) {
    const struct {
        const char* typed;
        const char* text;
    } cases[] = {
        {"http://127.0.0.1:3128\nhttp://scott:tiger@127.0.0.1:3129",
         "This proxy cannot be used: http://***@127.0.0.1:3129\n\nA proxy with a user name and password cannot be "
         "used: the browser takes a proxy only on its command line, which cannot carry them. Let the proxy admit "
         "this computer by its address instead."},
        {"127.0.0.1", "This proxy cannot be used: 127.0.0.1\n\nThe port must be a number from 1 to 65535."},
        {"ftp://127.0.0.1:21", "This proxy cannot be used: ftp://127.0.0.1:21\n\nThe scheme must be http, https, socks4 or socks5."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        open();
        boxes_->shown.clear();
        dialog_->proxies_edit()->setPlainText(c.typed);
        dialog_->on_save_click();
        ASSERT_EQ(boxes_->shown.size(), 1u);
        EXPECT_EQ(boxes_->shown[0].kind, DialogKind::Error);
        EXPECT_EQ(boxes_->shown[0].text.toStdString(), c.text);
        EXPECT_TRUE(dialog_);
        EXPECT_EQ(dialog_->tabs()->currentIndex(), 3);
        EXPECT_FALSE(std::filesystem::exists(settings_file()));
        EXPECT_TRUE(settings_->get_proxies().empty());
        dialog_->close();
        flush();
    }
}

// Making up addresses is on by default; switched off, the file says so; on again, it says that.
TEST_F(SettingsDialogTest, TheMakeUpAddressesSwitchIsWrittenOnceItIsChanged) {
    open();
    ASSERT_TRUE(dialog_->make_up_emails_checkbox());
    EXPECT_TRUE(dialog_->make_up_emails_checkbox()->isChecked());
    EXPECT_EQ(dialog_->make_up_emails_checkbox()->text(), "Make up an address when the website shows none");
    dialog_->on_save_click();
    EXPECT_FALSE(file_contents()["data_collection"].contains("make_up_emails"));

    open();
    dialog_->make_up_emails_checkbox()->click();
    dialog_->on_save_click();
    EXPECT_EQ(file_contents()["data_collection"]["make_up_emails"], false);
    EXPECT_FALSE(settings_->is_email_making_up_enabled());
    open();
    EXPECT_FALSE(dialog_->make_up_emails_checkbox()->isChecked());
    dialog_->make_up_emails_checkbox()->click();
    dialog_->on_save_click();
    EXPECT_EQ(file_contents()["data_collection"]["make_up_emails"], true);
    EXPECT_TRUE(settings_->is_email_making_up_enabled());
}

// Skipping permanently closed places sits beside mobile-only, off by default and written only
// once it is changed.
TEST_F(SettingsDialogTest, TheSkipClosedSwitchIsOffByDefaultAndWrittenOnceItIsChanged) {
    open();
    ASSERT_TRUE(dialog_->skip_closed_checkbox());
    EXPECT_FALSE(dialog_->skip_closed_checkbox()->isChecked());
    EXPECT_EQ(dialog_->skip_closed_checkbox()->text(), "Skip permanently closed places");
    EXPECT_EQ(dialog_->skip_closed_checkbox()->parentWidget(), dialog_->mobile_only_checkbox()->parentWidget());
    dialog_->on_save_click();
    EXPECT_FALSE(file_contents()["data_collection"].contains("skip_closed"));

    open();
    dialog_->skip_closed_checkbox()->click();
    dialog_->on_save_click();
    EXPECT_EQ(file_contents()["data_collection"]["skip_closed"], true);
    EXPECT_TRUE(settings_->is_skip_closed_enabled());
    open();
    EXPECT_TRUE(dialog_->skip_closed_checkbox()->isChecked());
    dialog_->skip_closed_checkbox()->click();
    dialog_->on_save_click();
    EXPECT_EQ(file_contents()["data_collection"]["skip_closed"], false);
    EXPECT_FALSE(settings_->is_skip_closed_enabled());
}

TEST_F(SettingsDialogTest, AnEmptiedPrefixIsSavedEmpty) {
    open();
    dialog_->mobile_prefix_entry()->clear();
    dialog_->on_save_click();
    EXPECT_EQ(settings_->get_mobile_prefix(), "");
    EXPECT_EQ(file_contents()["data_collection"]["mobile_prefix"], "");
}

TEST_F(SettingsDialogTest, AFailedWriteShowsTheErrorBoxAndKeepsTheDialogOpen) {
    qx::test::write_file(dir_.path() / "languages" / "en.json",
                         R"({"settings": {"save_error": "Failed to save settings: {error}"}})");
    // The settings file's place is taken by a folder, so the write fails.
    std::filesystem::create_directories(settings_file() / "occupied");
    store();
    open();
    dialog_->mobile_prefix_entry()->setText("+9053");
    dialog_->on_save_click();
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].kind, DialogKind::Error);
    EXPECT_EQ(boxes_->shown[0].title, "Error");
    EXPECT_EQ(boxes_->shown[0].text, "Failed to save settings: Unknown error");
    flush();
    ASSERT_TRUE(dialog_);
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_EQ(settings_->get_mobile_prefix(), "+9053");  // in memory although not on disk
}

TEST_F(SettingsDialogTest, AFailureWhileSavingNamesItsCause) {
    // A text in the place of the notifications group cannot take the dialog's switches.
    store(ordered_json::parse(R"({"notifications": "off"})"));
    open();
    dialog_->on_save_click();
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].kind, DialogKind::Error);
    EXPECT_TRUE(boxes_->shown[0].text.startsWith("Failed to save settings: ")) << boxes_->shown[0].text.toStdString();
    EXPECT_GT(boxes_->shown[0].text.size(), QString("Failed to save settings: ").size());
    flush();
    EXPECT_TRUE(dialog_);
}

TEST_F(SettingsDialogTest, CancelWritesNothing) {
    open();
    QTest::mouseClick(dialog_->speed_button("rapid"), Qt::LeftButton);
    dialog_->email_checkbox()->click();
    dialog_->mobile_prefix_entry()->setText("");
    QTest::mouseClick(dialog_->cancel_button(), Qt::LeftButton);
    flush();
    EXPECT_FALSE(dialog_);
    EXPECT_TRUE(boxes_->shown.empty());
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    EXPECT_EQ(settings_->get_speed_mode(), "fast");
    EXPECT_TRUE(settings_->is_email_collection_enabled());
    EXPECT_EQ(settings_->get_mobile_prefix(), "+905");
}

TEST_F(SettingsDialogTest, ResetAnsweredNoChangesNothing) {
    store(ordered_json::parse(R"({"performance": {"speed_mode": "slow"}, "data_collection": {"mobile_prefix": "+1"}})"));
    const std::string before = qx::test::read_file(settings_file());
    open();
    boxes_->answer(false);
    QTest::mouseClick(dialog_->reset_button(), Qt::LeftButton);
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].kind, DialogKind::YesNo);
    EXPECT_EQ(boxes_->shown[0].title, "Confirm");
    EXPECT_EQ(boxes_->shown[0].text, "Reset all settings to defaults?");
    flush();
    ASSERT_TRUE(dialog_);
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_EQ(settings_->get_speed_mode(), "slow");
    EXPECT_EQ(qx::test::read_file(settings_file()), before);
}

TEST_F(SettingsDialogTest, ResetAnsweredYesRestoresTheDefaultsAndCloses) {
    store(ordered_json::parse(R"({"performance": {"speed_mode": "slow"},
                                  "notifications": {"whatsapp_enabled": false}})"));
    open();
    boxes_->answer(true);
    QTest::mouseClick(dialog_->reset_button(), Qt::LeftButton);
    ASSERT_EQ(boxes_->shown.size(), 2u);
    EXPECT_EQ(boxes_->shown[1].kind, DialogKind::Information);
    EXPECT_EQ(boxes_->shown[1].title, "Success");
    EXPECT_EQ(boxes_->shown[1].text, "Settings reset to defaults!");
    flush();
    EXPECT_FALSE(dialog_);
    EXPECT_EQ(file_contents(), SettingsManager::default_settings());

    open();
    EXPECT_TRUE(dialog_->speed_button("fast")->isChecked());
    EXPECT_TRUE(dialog_->whatsapp_checkbox()->isChecked());
    for (const char* event : EVENTS) EXPECT_TRUE(dialog_->event_checkbox(event)->isEnabled()) << event;
}

TEST_F(SettingsDialogTest, TheMainWindowOpensOneDialogAtATimeAndItIsModal) {
    store();
    QWidget main_window;
    main_window.show();
    QPointer<QWidget> settings_window;
    QWidget* first = qx::show_settings_dialog(&main_window, settings_window, *settings_, languages());
    ASSERT_TRUE(first);
    EXPECT_EQ(settings_window, first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(first->parentWidget(), &main_window);

    EXPECT_EQ(qx::show_settings_dialog(&main_window, settings_window, *settings_, languages()), first);
    EXPECT_EQ(main_window.findChildren<SettingsDialog*>().size(), 1);

    ASSERT_TRUE(qobject_cast<SettingsDialog*>(first));
    qobject_cast<SettingsDialog*>(first)->on_cancel_click();
    flush();
    EXPECT_FALSE(settings_window);
    QWidget* second = qx::show_settings_dialog(&main_window, settings_window, *settings_, languages());
    ASSERT_TRUE(second);
    EXPECT_EQ(settings_window, second);
    second->close();
}

}  // namespace
