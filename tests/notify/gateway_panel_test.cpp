// The settings dialog's gateway page against the fixture gateway: the test message's answer in
// words (never the gateway's body or the key), saving where `quarrix-admin set-gateway` saves (the
// embedded file; a shared MongoDB after a confirmation), and reading the saved gateway back masked.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>

#include "common/widgets/dialogs.h"
#include "fake_gateway.h"
#include "i18n/language_manager.h"
#include "notify/gateway_setup.h"
#include "notify_test_support.h"
#include "settings/settings_manager.h"
#include "settings/widgets/gateway_panel.h"
#include "settings/widgets/settings_dialog.h"
#include "store/embedded/embedded_store.h"

namespace qx {
namespace {

using namespace std::chrono_literals;
using test::ConsoleCapture;
using test::FakeGateway;

// The key is looked for in the console both raw and hex-encoded, so neither form may appear there.
const std::string KEY = "Gw-7f3a9c1e5b2d4a6f8e0c1b3d5f7a9c2e";
const std::string INSTANCE = "quarrix-team";
// Stored with its "+"; the gateway request carries only the digits.
const std::string PHONE = "+905321234567";

class GatewayPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::prepare_notify_environment(true);
        // English translations are loaded so the panel's texts can be compared word for word.
        get_language_manager().load_translations("en");
        // Scripted dialogs stand in for real ones: each question is recorded in shown and answered
        // with whatever answer() last set.
        dialogs_ = std::make_shared<ScriptedDialogs>();
        set_dialogs(dialogs_);
        ASSERT_TRUE(folder_.isValid());
        // Every test starts with an empty gateway collection in the shared database.
        test::put_gateway_documents({});
    }
    void TearDown() override {
        // QPointer yields null if the dialog was already destroyed, and deleting null does
        // nothing. The dialog goes before the dialogs hook is cleared.
        delete dialog_.data();
        set_dialogs(nullptr);
        test::drop_notify_database();
    }

    // Each call opens a new store on the same file in the temporary folder, so a later call reads
    // what an earlier setup saved.
    std::unique_ptr<GatewayDocuments> embedded() const {
        EmbeddedSettings settings;
        settings.path = folder_.filePath("quarrix.db").toStdString();
        return std::make_unique<EmbeddedStore>(settings);
    }
    // The setup builds a new embedded store for each use and bounds its gateway requests at 3 s.
    std::shared_ptr<GatewaySetup> embedded_setup() const {
        WhatsAppOptions options;
        options.request_timeout = 3000ms;
        return std::make_shared<StoreGatewaySetup>([this] { return embedded(); }, options);
    }
    // The shared variant writes to the notification tests' MongoDB database through a new manager
    // each time, with default options.
    static std::shared_ptr<GatewaySetup> shared_setup() {
        return std::make_shared<StoreGatewaySetup>([] { return std::unique_ptr<GatewayDocuments>(test::notify_database_manager()); });
    }

    // Any earlier dialog is deleted first, so at most one is alive. The gateway page must be the
    // fourth tab, and the call returns only after the panel's first reading has settled.
    GatewayPanel& open(std::shared_ptr<GatewaySetup> setup) {
        delete dialog_.data();
        dialog_ = new SettingsDialog(nullptr, get_settings_manager(), get_language_manager(), std::move(setup));
        GatewayPanel* panel = dialog_->gateway_panel();
        EXPECT_NE(panel, nullptr);
        EXPECT_EQ(dialog_->tabs()->indexOf(panel), 3);
        dialog_->show();
        settle(*panel);
        return *panel;
    }
    // Waits for the reading, saving or sending under way.
    static void settle(GatewayPanel& panel) {
        // An enabled Save button means no reading, saving or sending is under way, so there is
        // nothing to wait for; otherwise it waits up to 15 s for settled.
        if (panel.save_button()->isEnabled()) return;
        QSignalSpy done(&panel, &GatewayPanel::settled);
        EXPECT_TRUE(done.wait(15000));
    }
    static void fill(GatewayPanel& panel, const std::string& server) {
        panel.server_entry()->setText(QString::fromStdString(server));
        panel.instance_entry()->setText(QString::fromStdString(INSTANCE));
        panel.key_entry()->setText(QString::fromStdString(KEY));
        panel.phone_entry()->setText(QString::fromStdString(PHONE));
    }
    static void click(GatewayPanel& panel, QPushButton* button) {
        // The spy is created before the click, so a settled emitted during the click itself is
        // counted and no wait follows.
        QSignalSpy done(&panel, &GatewayPanel::settled);
        button->click();
        if (done.isEmpty()) {
            EXPECT_TRUE(done.wait(15000));
        }
    }

    QTemporaryDir folder_;
    std::shared_ptr<ScriptedDialogs> dialogs_;
    QPointer<SettingsDialog> dialog_;
};

TEST_F(GatewayPanelTest, PageOnlyWithAGatewaySetup) {
    SettingsDialog plain(nullptr, get_settings_manager(), get_language_manager());
    EXPECT_EQ(plain.gateway_panel(), nullptr);
    // Without a gateway setup the dialog keeps its four other tabs and has no gateway page.
    EXPECT_EQ(plain.tabs()->count(), 4);  // Performance, Data, Notifications, Network
}

// The gateway's answer in words: its status and a short meaning, never its body, which here echoes
// the key raw and hex-encoded.
TEST_F(GatewayPanelTest, TestMessageAnswerInWords) {
    FakeGateway gateway;
    // The answer body echoes the key raw and hex-encoded, so any leak of the body into the label
    // or the console would show up below.
    const std::string echo = KEY + " " + QByteArray::fromStdString(KEY).toHex().toStdString();
    struct Case {
        int status;
        const char* shown;
        bool good;
    };
    // Each gateway status maps to a fixed sentence and a "good" property: only 201 counts as good.
    const Case cases[] = {
        {201, "Sent. The gateway accepted the message.", true},
        {401, "Not sent (HTTP 401). The gateway refused the API key.", false},
        {404, "Not sent (HTTP 404). The gateway does not know this instance.", false},
        {500, "Not sent (HTTP 500). The gateway had a problem of its own; try again later.", false},
    };
    GatewayPanel& panel = open(embedded_setup());
    // The embedded file holds no gateway yet, so the page says notifications are off.
    EXPECT_EQ(panel.answer_label()->text(), "No gateway is set up: WhatsApp notifications are off.");
    fill(panel, gateway.base_url());
    EXPECT_EQ(panel.key_entry()->echoMode(), QLineEdit::Password);
    ConsoleCapture console;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        gateway.answer(c.status, nlohmann::json{{"echo", echo}, {"key", {{"id", "x"}}}}.dump());
        click(panel, panel.test_button());
        EXPECT_EQ(panel.answer_label()->text().toStdString(), c.shown);
        EXPECT_EQ(panel.answer_label()->property("good").toBool(), c.good);
        // Whatever the answer, the request carried the key in the apikey header and the phone as
        // digits only, "+905321234567" becoming "905321234567".
        const auto last = gateway.requests().back();
        EXPECT_EQ(last.path, "/message/sendText/" + INSTANCE);
        EXPECT_EQ(last.header("apikey"), KEY);
        EXPECT_EQ(last.json()["number"], "905321234567");
    }
    // A gateway that is not there.
    panel.server_entry()->setText("http://127.0.0.1:1");
    click(panel, panel.test_button());
    EXPECT_EQ(panel.answer_label()->text(), "The gateway could not be reached or did not answer in time.");
    // A field that cannot work is named before anything is sent.
    panel.instance_entry()->clear();
    const auto sent_before = gateway.request_count();
    click(panel, panel.test_button());
    EXPECT_EQ(panel.answer_label()->text(), "Not sent: the instance name is empty.");
    EXPECT_EQ(gateway.request_count(), sent_before);
    // The console output from all the sends above holds the key in neither form.
    EXPECT_EQ(console.text().find(KEY), std::string::npos) << console.text();
    EXPECT_EQ(console.text().find(QByteArray::fromStdString(KEY).toHex().toStdString()), std::string::npos);
}

// Saved on this workstation's file without a question, as the one active gateway, and shown
// (masked) the next time the dialog opens.
TEST_F(GatewayPanelTest, SavesTheGatewayAndReadsItBack) {
    {
        // The first dialog lives only inside this block; saving to the embedded file over https
        // asks no question.
        GatewayPanel& panel = open(embedded_setup());
        fill(panel, "https://gateway.example.com/");
        click(panel, panel.save_button());
        EXPECT_EQ(panel.answer_label()->text(), "Gateway saved.");
        EXPECT_TRUE(dialogs_->shown.empty());
    }
    // The saved document is read back through a new store on the same file.
    const auto documents = embedded();
    ASSERT_TRUE(documents->connect_quarrix());
    const auto active = documents->find_active_gateway();
    ASSERT_TRUE(active && active->has_value());
    // The saved document has exactly these members in this order, with the trailing slash of the
    // typed server removed.
    EXPECT_EQ(**active, (nlohmann::ordered_json{{"_id", (**active)["_id"]}, {"is_active", true},
                                                 {"instance_name", INSTANCE},
                                                 {"evo_server", "https://gateway.example.com"},
                                                 {"apicode", KEY}}));
    // The store is closed before the dialog opens the same file again.
    documents->close();

    // On reopening, the fields come back from the saved document. The key is present but masked,
    // and the answer label stays empty.
    GatewayPanel& again = open(embedded_setup());
    EXPECT_EQ(again.server_entry()->text(), "https://gateway.example.com");
    EXPECT_EQ(again.instance_entry()->text().toStdString(), INSTANCE);
    EXPECT_EQ(again.key_entry()->text().toStdString(), KEY);
    EXPECT_EQ(again.key_entry()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(again.answer_label()->text().isEmpty());

    again.server_entry()->setText("gateway.example.com");
    click(again, again.save_button());
    EXPECT_EQ(again.answer_label()->text(),
              "Gateway not saved: the server address must begin with http:// or https://");
}

// Plain http to another machine would carry the key readable: saved only after an explicit Yes.
// This machine's own gateway needs no question.
TEST_F(GatewayPanelTest, PlainHttpToAnotherMachineAsksBeforeSaving) {
    // Reads the active document's evo_server through a new store; gives "" when there is no active
    // gateway.
    const auto active_server = [this]() -> std::string {
        const auto documents = embedded();
        EXPECT_TRUE(documents->connect_quarrix());
        const auto active = documents->find_active_gateway();
        documents->close();
        return active && active->has_value() ? (**active)["evo_server"].get<std::string>() : std::string();
    };
    GatewayPanel& panel = open(embedded_setup());
    // A LAN address over plain http: the key would cross the network readable.
    fill(panel, "http://192.168.1.20:8080");
    dialogs_->answer(false);
    // Clicked without waiting for settled; the question count and the empty store then show that
    // the No wrote nothing.
    panel.save_button()->click();
    ASSERT_EQ(dialogs_->count(DialogKind::WarningYesNo), 1u);
    EXPECT_EQ(active_server(), "");

    // Once the answer is Yes, the same save goes through and the LAN server becomes active.
    dialogs_->answer(true);
    click(panel, panel.save_button());
    EXPECT_EQ(dialogs_->count(DialogKind::WarningYesNo), 2u);
    EXPECT_EQ(panel.answer_label()->text(), "Gateway saved.");
    EXPECT_EQ(active_server(), "http://192.168.1.20:8080");

    // A loopback server is saved with no further question, so the count stays at two.
    fill(panel, "http://127.0.0.1:8080");
    click(panel, panel.save_button());
    EXPECT_EQ(dialogs_->count(DialogKind::WarningYesNo), 2u) << "no question for this machine";
    EXPECT_EQ(panel.answer_label()->text(), "Gateway saved.");

    // Without the confirmation the setup itself refuses it.
    StoreGatewaySetup setup([this] { return embedded(); });
    // save returns an error text or nullopt; here it must be the plain-http refusal, and the
    // active server must stay as before.
    const auto refused = setup.save(GatewayFields{"http://gateway.example", INSTANCE, KEY});
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->find("plain http:// to another machine"), std::string::npos) << *refused;
    EXPECT_EQ(active_server(), "http://127.0.0.1:8080");
}

// On a shared MongoDB the gateway is the team's: saving asks first, and No writes nothing.
TEST_F(GatewayPanelTest, SharedDatabaseAsksBeforeSaving) {
    // On the shared database every save asks first, even over https.
    GatewayPanel& panel = open(shared_setup());
    fill(panel, "https://team-gateway.example.com");
    dialogs_->answer(false);
    panel.save_button()->click();
    ASSERT_EQ(dialogs_->count(DialogKind::WarningYesNo), 1u);
    // After No, the shared collection stays empty.
    EXPECT_TRUE(test::gateway_documents().empty());

    dialogs_->answer(true);
    click(panel, panel.save_button());
    EXPECT_EQ(dialogs_->count(DialogKind::WarningYesNo), 2u);
    EXPECT_EQ(panel.answer_label()->text(), "Gateway saved.");
    const auto stored = test::gateway_documents();
    // After Yes there is exactly one document, active and holding the key.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["apicode"], KEY);
    EXPECT_EQ(stored[0]["is_active"], true);
}

}  // namespace
}  // namespace qx
