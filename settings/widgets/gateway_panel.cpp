/*
 * A settings page that shows, saves and tests the WhatsApp gateway through a shared GatewaySetup.
 * Its three operations (load in the constructor, save, and test send) run on a worker thread via
 * QtConcurrent::run and report through the single QFutureWatcher. Each operation connects a
 * one-shot handler to finished and passes its outcome through a shared_ptr held by both the worker
 * lambda and the handler. Both buttons stay disabled until the handler runs. Clicks made while the
 * watcher runs return at once, so at most one operation is in flight, and every handler ends by
 * emitting settled.
 */
#include "settings/widgets/gateway_panel.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "common/net_address.h"
#include "common/widgets/dialogs.h"
#include "i18n/language_manager.h"

namespace qx {
namespace {

QString from(const std::string& text) { return QString::fromStdString(text); }
// Trims surrounding spaces; the API key bypasses this helper and is taken verbatim.
std::string to(const QLineEdit* entry) { return entry->text().trimmed().toStdString(); }

}  // namespace

GatewayPanel::GatewayPanel(std::shared_ptr<GatewaySetup> setup, const LanguageManager& languages, QWidget* parent)
    : QWidget(parent), setup_(std::move(setup)), languages_(languages) {
    setObjectName("gateway_page");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* form = new QFormLayout;
    // Makes a line edit and adds it as a labelled row of the form. It captures the local form by
    // reference, so it is used only within the constructor.
    const auto entry = [&](const char* name, const char* key, const char* english) {
        auto* line = new QLineEdit;
        line->setObjectName(name);
        form->addRow(text(key, english), line);
        return line;
    };
    server_entry_ = entry("gateway_server", "settings.gateway_server", "Gateway address");
    server_entry_->setPlaceholderText("https://gateway.example.com");
    instance_entry_ = entry("gateway_instance", "settings.gateway_instance", "Instance");
    key_entry_ = entry("gateway_key", "settings.gateway_key", "API key");
    key_entry_->setEchoMode(QLineEdit::Password);
    phone_entry_ = entry("gateway_test_phone", "settings.gateway_test_phone", "Test recipient");
    phone_entry_->setPlaceholderText("+905321234567");
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    save_button_ = new QPushButton(text("settings.gateway_save", "Save gateway"));
    save_button_->setObjectName("gateway_save_button");
    test_button_ = new QPushButton(text("settings.gateway_test", "Send a test message"));
    test_button_->setObjectName("gateway_test_button");
    for (QPushButton* button : {save_button_, test_button_}) {
        // Not auto-default, so inside a dialog pressing Enter in a field does not press these
        // buttons.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    answer_label_ = new QLabel;
    answer_label_->setObjectName("gateway_answer");
    answer_label_->setWordWrap(true);
    layout->addWidget(answer_label_);
    layout->addStretch(1);

    connect(save_button_, &QPushButton::clicked, this, &GatewayPanel::on_save_click);
    connect(test_button_, &QPushButton::clicked, this, &GatewayPanel::on_test_click);

    // The stored gateway fills the fields once read; the key stays masked.
    set_busy(true);
    // Holds one of three outcomes: an error, an empty optional when no gateway is stored, or the
    // stored fields. The initial failure is overwritten by the worker.
    auto result = std::make_shared<Result<std::optional<GatewayFields>>>(fail("not read"));
    connect(&watcher_, &QFutureWatcher<void>::finished, this, [this, result] {
        // Disconnects itself before anything else: the watcher is reused, and a handler left
        // connected would run again when the next operation finishes.
        disconnect(&watcher_, nullptr, this, nullptr);
        set_busy(false);
        if (!*result) {
            show_answer(text("settings.gateway_unreadable", "The gateway settings could not be read: {error}",
                             {{"error", from(result->error())}}),
                        false);
        } else if (**result) {
            // Dereferences the shared_ptr, then the Result, then the optional.
            const GatewayFields& stored = ***result;
            server_entry_->setText(from(stored.evo_server));
            instance_entry_->setText(from(stored.instance_name));
            key_entry_->setText(from(stored.api_key));
        } else {
            show_answer(text("settings.gateway_none", "No gateway is set up: WhatsApp notifications are off."), false);
        }
        emit settled();
    });
    // The worker copies the shared_ptr to the setup, so the setup stays alive for as long as the
    // worker runs.
    watcher_.setFuture(QtConcurrent::run([setup = setup_, result] { *result = setup->load(); }));
}

// Blocks until a running read, save or test ends, before the watcher is destroyed.
GatewayPanel::~GatewayPanel() { watcher_.waitForFinished(); }

// The placeholder filler's reports of missing names and errors are ignored.
QString GatewayPanel::text(const char* key, const char* english, const NamedValues& values) const {
    const QString pattern = languages_.get(key, QString::fromUtf8(english));
    if (values.empty()) return pattern;
    QString missing, error;
    return fill_placeholders(pattern, values, &missing, &error);
}

// Without a meaning key, the meaning is shown untranslated. A send gives "Sent. …"; a refusal with
// an HTTP status, say 401, gives "Not sent (HTTP 401). …"; a status of 0 or less (no HTTP answer)
// gives the meaning alone.
QString GatewayPanel::trial_text(const GatewayTrial& trial) const {
    const QString meaning = trial.meaning_key.empty() ? from(trial.meaning)
                                                      : text(trial.meaning_key.c_str(), trial.meaning.c_str());
    if (trial.sent) return text("settings.gateway_sent", "Sent. {meaning}", {{"meaning", meaning}});
    if (trial.status > 0) {
        return text("settings.gateway_not_sent", "Not sent (HTTP {status}). {meaning}",
                    {{"status", trial.status}, {"meaning", meaning}});
    }
    return meaning;
}

GatewayFields GatewayPanel::fields() const {
    return GatewayFields{to(server_entry_), to(instance_entry_), key_entry_->text().toStdString()};
}

void GatewayPanel::set_busy(bool busy) {
    save_button_->setEnabled(!busy);
    test_button_->setEnabled(!busy);
}

// The good property and a green or red text colour mark the outcome.
void GatewayPanel::show_answer(const QString& answer, bool good) {
    answer_label_->setProperty("good", good);
    answer_label_->setStyleSheet(good ? "color: #15803D;" : "color: #B91C1C;");
    answer_label_->setText(answer);
}

// Up to two confirmations come before the save: one for a shared gateway, and one for plain http
// to another machine. Only agreeing to the second sets allow_plain_http, and declining either
// returns with nothing saved.
void GatewayPanel::on_save_click() {
    if (watcher_.isRunning()) return;
    if (setup_->shared() &&
        !dialogs().ask_yes_no_warning(
            this, text("common.confirm", "Confirm"),
            text("settings.gateway_shared_confirm",
                 "This gateway is shared by every workstation of the team's database. Save it for everyone?"))) {
        return;
    }
    GatewayFields chosen = fields();
    if (is_plain_http_to_other_machine(chosen.evo_server)) {
        if (!dialogs().ask_yes_no_warning(
                this, text("common.confirm", "Confirm"),
                text("settings.gateway_plain_http_confirm",
                     "The address is plain http:// to another machine: the API key will cross the network "
                     "unencrypted. Save it only if that network is your own and trusted. Save anyway?"))) {
            return;
        }
        chosen.allow_plain_http = true;
    }
    set_busy(true);
    // An empty optional means the save succeeded; otherwise it holds the reason.
    auto problem = std::make_shared<std::optional<std::string>>();
    connect(&watcher_, &QFutureWatcher<void>::finished, this, [this, problem] {
        disconnect(&watcher_, nullptr, this, nullptr);
        set_busy(false);
        if (*problem) {
            show_answer(text("settings.gateway_not_saved", "Gateway not saved: {error}", {{"error", from(**problem)}}), false);
        } else {
            show_answer(text("settings.gateway_saved", "Gateway saved."), true);
        }
        emit settled();
    });
    watcher_.setFuture(
        QtConcurrent::run([setup = setup_, fields = chosen, problem] { *problem = setup->save(fields); }));
}

// Tests the values now in the fields, not the stored ones, with the recipient trimmed.
// "Sending..." shows until the handler replaces it.
void GatewayPanel::on_test_click() {
    if (watcher_.isRunning()) return;
    set_busy(true);
    show_answer(text("settings.gateway_sending", "Sending..."), true);
    auto trial = std::make_shared<GatewayTrial>();
    connect(&watcher_, &QFutureWatcher<void>::finished, this, [this, trial] {
        disconnect(&watcher_, nullptr, this, nullptr);
        set_busy(false);
        show_answer(trial_text(*trial), trial->sent);
        emit settled();
    });
    watcher_.setFuture(QtConcurrent::run([setup = setup_, fields = fields(), phone = to(phone_entry_), trial] {
        *trial = setup->send_test(fields, phone);
    }));
}

}  // namespace qx
