// The main window's doors to the other windows: data history and settings (one of each, raised
// when open), the record export through the window's boxes, and the update window when the update
// service announces a newer version.
#include <cstdlib>
#include <filesystem>

#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/widgets/quarrix_scraper_pro.h"
#include "app/widgets/about_box.h"
#include "app/widgets/operator_profile_dialog.h"
#include "app_test_support.h"
#include "common/app_dir.h"
#include "fake_update_service.h"
#include "history/widgets/data_history_viewer.h"
#include "settings/widgets/settings_dialog.h"
#include "store/mongodb/mongodb_manager.h"
#include "config/secure_config.h"
#include "contract/contract_signature.h"
#include "contract/map_contract.h"
#include "notify/run_notifications.h"
#include "update/widgets/update_notification_window.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

// The operator every test builds its window for. Its phone is filled in, so the profile dialog
// opens with a number that already passes its check. Its id is the one a saved profile must keep.
OperatorProfile operator_profile() {
    return {"65d4e5f60718293a4b5c6d7e", "doors", "Door Operator", "+905327778899", "", ""};
}
const std::string kTerminal = "7f6e5d4c-3b2a-4190-8f7e-6d5c4b3a2918";

// Pumps the Qt event loop in slices of at most 20 ms until done() holds or the deadline passes. At
// the deadline it asks done() once more, so a condition met during the last slice still counts. An
// always-false predicate turns this into a plain event-pumping wait of the given length.
bool wait_for_condition(const std::function<bool()>& done, double seconds) {
    // Seconds become whole milliseconds by truncation: 0.5 gives 500 ms and 30 gives 30000 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        // Results that worker threads post back to the GUI thread are only delivered here, between
        // checks, so a caller that never pumps would wait out the whole deadline.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Each test runs against the reference database with the startup update check off. dirs gives the
// work folder for exported and profile files. boxes records every dialog the window would show in
// shown, so tests assert on kind and text instead of blocking on a real box.
class SecondaryWindows : public ::testing::Test {
protected:
    void SetUp() override {
        use_reference_database();
        // The flag is static and outlives a test. Resetting it here keeps a test that turned it on
        // from making later windows call the update service.
        QuarrixScraperPro::update_check_on_start = false;
    }
    AppDirs dirs;
    ScriptedBoxes boxes;
};

// A second click must reuse the open window. The guarded pointer stays the same and only one child
// of that type exists in the whole window tree.
TEST_F(SecondaryWindows, HistoryAndSettingsOpenOnceAndAreRaisedAfterwards) {
    QuarrixScraperPro w(operator_profile(), kTerminal);
    qx::test::wait_for_lists(w);
    child<QPushButton>(w, "history_button")->click();
    ASSERT_TRUE(w.data_history_window);
    // qobject_cast yields null when the stored widget is not a DataHistoryViewer, and the
    // assertion stops the test before it is dereferenced.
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
    // Opening or raising either window shows no box.
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(SecondaryWindows, ExportWarnsWithoutRecordsAndWritesTheOperatorsRecords) {
    QuarrixScraperPro w(operator_profile(), kTerminal);
    qx::test::wait_for_lists(w);
    child<QPushButton>(w, "export_button")->click();
    // The records are read on a worker thread, so the warning arrives only through the event loop,
    // within up to 30 s.
    ASSERT_TRUE(wait_for_condition([&] { return boxes->shown.size() == 1; }, 30));  // the read runs on a worker
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, DialogKind::Warning);
    EXPECT_EQ(boxes->shown[0].text, "No data to export");

    BusinessRecord record;
    record.il = "İstanbul";
    record.ilce = "Kadıköy";
    record.isim = "Kapı Ltd";
    record.telefon = "+90 216 555 00 11";
    // Saving goes through the window's run state, so the collected count rises from 0 to 1.
    w.save_business_to_db(record);
    EXPECT_EQ(w.run().state().total_collected, 1);

    const auto path = dirs.work() / "records.xlsx";
    // Queues the path the next SaveFile box returns, so no real file dialog is shown.
    boxes->answer_path(QString::fromStdString(path.string()));
    child<QPushButton>(w, "export_button")->click();
    // Three boxes in all: the earlier warning, the save dialog, then the result box. The result
    // box's text is printed on failure so an error message can be read.
    ASSERT_TRUE(wait_for_condition([&] { return boxes->shown.size() == 3; }, 30));
    ASSERT_EQ(boxes->shown.size(), 3u);
    EXPECT_EQ(boxes->shown[1].kind, DialogKind::SaveFile);
    EXPECT_EQ(boxes->shown[2].kind, DialogKind::Information) << boxes->shown[2].text.toStdString();
    EXPECT_TRUE(std::filesystem::exists(path));
}

// 99.0 is above the running version (2.43, as the About test shows), so the answer announces an
// update.
TEST_F(SecondaryWindows, ANewerVersionOpensTheUpdateWindow) {
    FakeUpdateService service;
    service.answer_json(FakeUpdateService::release("99.0"));
    ::setenv("UPDATE_API_URL", service.url().c_str(), 1);
    // Cleared before and after, so no enciphered configuration left by another test is in effect
    // while the environment points at the fake service.
    SecureConfig::set_encrypted_data(std::nullopt);
    // The check starts while the window is constructed. The flag is on only for that construction
    // and off again right after.
    QuarrixScraperPro::update_check_on_start = true;
    QuarrixScraperPro w(operator_profile(), kTerminal);
    qx::test::wait_for_lists(w);
    QuarrixScraperPro::update_check_on_start = false;
    // The update window appears only after the service's answer is delivered through the event
    // loop.
    ASSERT_TRUE(wait_for_condition([&] { return !w.findChildren<UpdateNotificationWindow*>().isEmpty(); }, 10));
    auto* window = w.findChildren<UpdateNotificationWindow*>().front();
    EXPECT_EQ(window->update_info().latest_version, "99.0");
    EXPECT_TRUE(window->isVisible());
    ::unsetenv("UPDATE_API_URL");
    SecureConfig::set_encrypted_data(std::nullopt);
}

// The same answer may offer a page contract: it is taken in the background, named in the log and
// the About box, and opens no update window when the version is the running one.
TEST_F(SecondaryWindows, AnOfferedContractIsTakenWithoutTheUpdateWindowAndTheAboutBoxNamesIt) {
    using json = nlohmann::json;
    FakeUpdateService service;
    // The contract comes from the map_contract.json beside the binary, with version forced to 7.
    // It is signed with a fresh key pair whose public half goes into CONTRACT_PUBLIC_KEY.
    json contract = json::parse(read_file(bin_dir() / "map_contract.json"));
    contract["version"] = 7;
    const KeyPair key = make_key_pair();
    // The same serialized string is both signed and served, so the downloaded bytes match the
    // signature exactly.
    const std::string bytes = contract.dump(2);
    // The release is 2.43, the running version, so only the contract is new and no update window
    // may open.
    json answer = FakeUpdateService::release("2.43");
    answer["page_contract"] = {{"url", service.serve_file("c7.json", bytes)}, {"signature", *sign_data(key.private_pem, bytes)}};
    service.answer_json(answer);
    ::setenv("UPDATE_API_URL", service.url().c_str(), 1);
    ::setenv("CONTRACT_PUBLIC_KEY", key.public_pem.c_str(), 1);
    SecureConfig::set_encrypted_data(std::nullopt);
    QuarrixScraperPro::update_check_on_start = true;
    QuarrixScraperPro w(operator_profile(), kTerminal);
    qx::test::wait_for_lists(w);
    QuarrixScraperPro::update_check_on_start = false;
    // The log is re-read on each call, so the wait sees lines added while events are pumped.
    const auto log = [&] { return log_messages(child<QPlainTextEdit>(w, "log_text")); };
    ASSERT_TRUE(wait_for_condition(
        [&] { return log().contains("[CONTRACT] Page contract version 7 (update) is in use from the next search"); }, 10))
        << log().join('\n').toStdString();
    EXPECT_TRUE(w.findChildren<UpdateNotificationWindow*>().isEmpty());
    child<QPushButton>(w, "about_button")->click();
    auto* about = w.findChild<AboutBox*>("about_box");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(child<QLabel>(*about, "about_contract")->text(), "Page contract: version 7 (update)");
    // Puts back a default contract, so version 7 stays in effect for no later test in the process.
    set_map_contract(MapContract{});
    ::unsetenv("UPDATE_API_URL");
    ::unsetenv("CONTRACT_PUBLIC_KEY");
    SecureConfig::set_encrypted_data(std::nullopt);
}

// The port comes from free_port, so the request cannot connect. The update check is started
// directly because the fixture disabled the startup check.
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

// The profile button opens the first-start dialog on the operator's profile, with its checks: a
// username, and a mobile phone that is empty or one the WhatsApp messages can go to.
TEST_F(SecondaryWindows, TheProfileIsEditedWithTheFirstStartChecksAndSavedAtOnce) {
    QuarrixScraperPro w(operator_profile(), kTerminal);
    // Redirected into the work folder before the dialog opens, so the save writes there.
    w.profile_path = dirs.work() / "operator_profile.json";
    qx::test::wait_for_lists(w);
    child<QPushButton>(w, "profile_button")->click();
    auto* dialog = w.findChild<OperatorProfileDialog*>("operator_profile_dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    auto* username = child<QLineEdit>(*dialog, "username_edit");
    auto* phone = child<QLineEdit>(*dialog, "mobile_phone_edit");
    auto* ok = child<QPushButton>(*dialog, "ok_button");
    auto* hint = child<QLabel>(*dialog, "mobile_phone_hint");
    EXPECT_EQ(username->text(), "doors");
    EXPECT_EQ(phone->text(), "+905327778899");
    EXPECT_TRUE(ok->isEnabled());
    // isVisibleTo asks whether the hint would show with the dialog, whether or not the dialog
    // itself is on screen.
    EXPECT_FALSE(hint->isVisibleTo(dialog));

    // Each row sets both fields and checks whether OK is enabled. The "+90532" row is a non-empty
    // number that is rejected, so OK is disabled and the hint shows. The "  " row disables OK
    // through the username alone, while the hint stays hidden because its phone is accepted.
    const struct {
        const char* username;
        const char* phone;
        bool accepted;
    } cases[] = {
        {"doors", "", true},                    // no number: no messages, as at first start
        {"doors", "+90532", false},             // too short to receive anything
        {"doors", "053277788", false},          // nine characters
        {"doors", "0532777889", true},          // ten
        {"doors", "+90 532 777 88 99", true},
        {"  ", "+905327778899", false},         // the username stays required
    };
    for (const auto& c : cases) {
        username->setText(c.username);
        phone->setText(c.phone);
        EXPECT_EQ(ok->isEnabled(), c.accepted) << c.username << " / " << c.phone;
        // *c.phone is false for the empty string, so an empty number never shows the hint whatever
        // is_whatsapp_recipient says.
        EXPECT_EQ(hint->isVisibleTo(dialog), !is_whatsapp_recipient(c.phone) && *c.phone) << c.phone;
    }

    username->setText("doors2");
    phone->setText("+905551112233");
    ok->click();
    // Lets the accept handling finish before the file is read back.
    QCoreApplication::processEvents();
    const auto saved = load_operator_profile(w.profile_path);
    ASSERT_TRUE(saved);
    // The id is not editable in the dialog, so the saved profile keeps the original one.
    EXPECT_EQ(saved->id, operator_profile().id);  // the operator id of the stored records stays
    EXPECT_EQ(saved->username, "doors2");
    EXPECT_EQ(saved->mobile_phone, "+905551112233");
    EXPECT_EQ(w.user_data, *saved);
    // The new number reaches the notifications at once, without a restart.
    EXPECT_EQ(w.run().notifications().validate_whatsapp_recipient(), "+905551112233");
    EXPECT_TRUE(log_messages(child<QPlainTextEdit>(w, "log_text")).contains("Operator profile saved"));
    EXPECT_TRUE(boxes->shown.empty());

    // A profile that cannot be written is said so and changes nothing.
    w.profile_path = dirs.work() / "missing" / "operator_profile.json";
    // The parent folder does not exist, so the write fails.
    child<QPushButton>(w, "profile_button")->click();
    dialog = w.findChild<OperatorProfileDialog*>("operator_profile_dialog");
    ASSERT_NE(dialog, nullptr);
    child<QLineEdit>(*dialog, "username_edit")->setText("doors3");
    child<QPushButton>(*dialog, "ok_button")->click();
    QCoreApplication::processEvents();
    // The only box is an Error box. The window's profile and the earlier file both keep "doors2".
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, DialogKind::Error);
    EXPECT_EQ(w.user_data.username, "doors2");
    EXPECT_EQ(load_operator_profile(dirs.work() / "operator_profile.json")->username, "doors2");
}

TEST_F(SecondaryWindows, AboutNamesTheVersionTheStoreAndTheConfigurationButNoPassword) {
    QuarrixScraperPro w(operator_profile(), kTerminal);
    qx::test::wait_for_lists(w);
    child<QPushButton>(w, "about_button")->click();
    auto* about = w.findChild<AboutBox*>("about_box");
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(child<QLabel>(*about, "about_version")->text(), "Version 2.43 (built 2025-01-10)");
    const QString store = child<QLabel>(*about, "about_store")->text();
    EXPECT_EQ(store, "Store: MongoDB server " + QString::fromStdString(w.mongodb_manager->location()));
    const std::string password = get_config("MONGODB_PASSWORD");
    // Asserting a non-empty password is what gives the next check meaning, since every string
    // contains the empty string.
    ASSERT_FALSE(password.empty());
    EXPECT_FALSE(store.contains(QString::fromStdString(password)));
    EXPECT_EQ(child<QLabel>(*about, "about_configuration")->text(),
              "Configuration: " + QString::fromStdString((application_directory() / ".env").string()) +
                  " and the process environment");
    // A second click reuses the open box instead of adding one.
    child<QPushButton>(w, "about_button")->click();
    EXPECT_EQ(w.findChildren<AboutBox*>().size(), 1);
}

// An e-mail address needs a name, a host and a domain ("ayse@" is none); an empty one is allowed.
// The hints under the fields show whole, never clipped.
TEST_F(SecondaryWindows, TheProfileRefusesAnUnfinishedEmailAddressAndShowsItsHintsWhole) {
    OperatorProfileDialog dialog(operator_profile());
    // Shown so that visibility and layout checks act on a mapped widget.
    dialog.show();
    auto* email = child<QLineEdit>(dialog, "email_edit");
    auto* ok = child<QPushButton>(dialog, "ok_button");
    auto* email_hint = child<QLabel>(dialog, "email_hint");
    const struct {
        const char* email;
        bool accepted;
    } cases[] = {
        {"", true},
        {"ayse@firma.com.tr", true},
        {"  ayse@firma.com  ", true},
        {"ayse@", false},
        {"ayse", false},
        {"@firma.com", false},
        {"ayse@firma", false},
        {"ayse@firma.", false},
        {"ay se@firma.com", false},
        {"ayse@@firma.com", false},
    };
    for (const auto& c : cases) {
        email->setText(c.email);
        EXPECT_EQ(ok->isEnabled(), c.accepted) << c.email;
        EXPECT_EQ(email_hint->isVisibleTo(&dialog), !c.accepted) << c.email;
        // The expected outcome mirrors is_plausible_email on the trimmed text, with empty text
        // always allowed. The padded address in the third row passes only because it is trimmed.
        EXPECT_EQ(is_plausible_email(QString::fromUtf8(c.email).trimmed().toStdString()) || !*c.email, c.accepted) << c.email;
    }

    // Both fields are made invalid together so that both hints compete for space at the same time.
    email->setText("ayse@");
    child<QLineEdit>(dialog, "mobile_phone_edit")->setText("+90532");
    for (const char* name : {"mobile_phone_hint", "email_hint"}) {
        auto* hint = child<QLabel>(dialog, name);
        // Activating the layout and pumping events settle the geometry before sizes are compared.
        dialog.layout()->activate();
        QCoreApplication::processEvents();
        ASSERT_TRUE(hint->isVisible()) << name;
        // A hint at least as large as its size hint, lying wholly inside the dialog, is one that
        // is not clipped.
        EXPECT_GE(hint->width(), hint->sizeHint().width()) << name;
        EXPECT_GE(hint->height(), hint->sizeHint().height()) << name;
        EXPECT_TRUE(dialog.rect().contains(QRect(hint->mapTo(&dialog, QPoint(0, 0)), hint->size()))) << name;
    }
}

// Installed, the configuration comes from the working folder's files, then /etc/quarrix's: the box
// names the enciphered file of the first folder that has one, else every `.env` in reading order.
TEST_F(SecondaryWindows, TheAboutBoxNamesTheConfigurationFoldersInTheOrderTheyAreRead) {
    // With no token file, configuration_location lists each .env in the given order, joined by ",
    // then ".
    const fs::path first = dirs.work() / "first", second = dirs.work() / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    const QString env_first = QString::fromStdString((first / ".env").string());
    const QString env_second = QString::fromStdString((second / ".env").string());
    EXPECT_EQ(configuration_location({first, second}), env_first + ", then " + env_second + " and the process environment");
    EXPECT_EQ(configuration_location({first}), env_first + " and the process environment");
    // A token file only in the second folder is named even though the first folder is read first,
    // because the first has no enciphered file.
    write_file(second / SecureConfig::TOKEN_FILE, "token");
    EXPECT_EQ(configuration_location({first, second}),
              QString::fromStdString((second / SecureConfig::TOKEN_FILE).string()) + " (enciphered)");
    // Once the first folder has a token file too, the earlier folder wins.
    write_file(first / SecureConfig::TOKEN_FILE, "token");
    EXPECT_EQ(configuration_location({first, second}),
              QString::fromStdString((first / SecureConfig::TOKEN_FILE).string()) + " (enciphered)");
}

// The error box of a failed connection that stays open while the update service answers: the update
// window comes only after the box is closed.
TEST_F(SecondaryWindows, TheUpdateWindowWaitsForTheDatabaseErrorBox) {
    // Records the error as ScriptedDialogs does, then runs while_open inside the same call, so the
    // test acts while the box counts as open.
    struct SlowBoxes : ScriptedDialogs {
        std::function<void()> while_open;
        void error(QWidget* parent, const QString& title, const QString& text) override {
            ScriptedDialogs::error(parent, title, text);
            if (while_open) while_open();
        }
    };
    auto slow = std::make_shared<SlowBoxes>();
    set_dialogs(slow);
    // The service announces 99.0. The empty MONGODB_PASSWORD set below makes the database
    // connection fail and raises the error box.
    FakeUpdateService service;
    service.answer_json(FakeUpdateService::release("99.0"));
    ::setenv("UPDATE_API_URL", service.url().c_str(), 1);
    ::setenv("MONGODB_PASSWORD", "", 1);
    SecureConfig::set_encrypted_data(std::nullopt);
    QuarrixScraperPro::update_check_on_start = true;
    QuarrixScraperPro w(operator_profile(), kTerminal);
    QuarrixScraperPro::update_check_on_start = false;
    // -1 shows that while_open never ran, so the check for 0 below fails in that case too.
    int windows_while_open = -1;
    // While the box is open, it waits until the service has been asked, then pumps events for 0.5
    // s so the answer is delivered. Only then does it count the update windows.
    slow->while_open = [&] {
        EXPECT_TRUE(wait_for_condition([&] { return service.request_count() > 0; }, 10));
        wait_for_condition([] { return false; }, 0.5);  // the answer's post is delivered meanwhile
        windows_while_open = static_cast<int>(w.findChildren<UpdateNotificationWindow*>().size());
    };
    qx::test::wait_for_lists(w);
    ASSERT_EQ(slow->count(DialogKind::Error), 1u);
    EXPECT_EQ(windows_while_open, 0);
    // With the box closed, the held-back update window appears.
    ASSERT_TRUE(wait_for_condition([&] { return !w.findChildren<UpdateNotificationWindow*>().isEmpty(); }, 10));
    EXPECT_EQ(w.findChildren<UpdateNotificationWindow*>().front()->update_info().latest_version, "99.0");
    ::unsetenv("UPDATE_API_URL");
    SecureConfig::set_encrypted_data(std::nullopt);
    // Removes the SlowBoxes installed above so no later test uses them.
    set_dialogs(nullptr);
}

}  // namespace
}  // namespace qx::test
