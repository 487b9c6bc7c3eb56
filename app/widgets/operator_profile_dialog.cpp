/*
 * Implements the operator profile dialog and the two flows that use it: the first-start request
 * and the later edit from a window. The dialog rechecks the phone, the e-mail and the username on
 * every change to those fields, shows a hint under each bad field and enables OK only when all
 * three pass. profile() returns the trimmed fields with the dialog's id. obtain_operator_profile
 * returns a stored profile when there is one. Otherwise it asks through `ask` or a modal dialog,
 * saves the answer and still returns it if saving fails. edit_operator_profile opens a non-modal
 * dialog and calls `saved` only after a successful write.
 */
#include "app/widgets/operator_profile_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/widgets/colors.h"
#include "common/widgets/dialogs.h"
#include "common/console.h"
#include "common/text.h"
#include "i18n/language_manager.h"
#include "notify/run_notifications.h"

namespace qx {

namespace {

QString text(const char* key, const char* english) {
    // Looks up a translation through the shared language manager, falling back to the English
    // text. The fallback is read as UTF-8.
    return get_language_manager().get(key, QString::fromUtf8(english));
}

// A line under a field that says why OK is off; it never wraps, so the dialog widens to show it whole.
QLabel* hint(const char* object_name, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(object_name));
    // The colour comes from a default ColorRecord, not from a window's colours. The hint stays
    // hidden until update_ok shows it.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(ColorRecord{}.danger));
    label->hide();
    return label;
}

}  // namespace

OperatorProfileDialog::OperatorProfileDialog(const OperatorProfile& start, QWidget* parent)
    : QDialog(parent), id_(is_object_id(start.id) ? start.id : new_object_id()) {
    setObjectName("operator_profile_dialog");
    setWindowTitle(text("profile.title", "QX5 - Quarrix PRO: Operator"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(text("profile.intro", "Who operates this installation? The username is required."));
    intro->setObjectName("profile_intro");
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    username_edit = new QLineEdit(to_q(start.username));
    username_edit->setObjectName("username_edit");
    full_name_edit = new QLineEdit(to_q(start.full_name));
    full_name_edit->setObjectName("full_name_edit");
    mobile_phone_edit = new QLineEdit(to_q(start.mobile_phone));
    mobile_phone_edit->setObjectName("mobile_phone_edit");
    // The placeholder is only a hint; an untouched field stays empty and passes the check.
    mobile_phone_edit->setPlaceholderText("+905XXXXXXXXX");
    email_edit = new QLineEdit(to_q(start.email));
    email_edit->setObjectName("email_edit");
    email_edit->setPlaceholderText("name@example.com");
    company_name_edit = new QLineEdit(to_q(start.company_name));
    company_name_edit->setObjectName("company_name_edit");
    form->addRow(text("profile.username", "Username:"), username_edit);
    form->addRow(text("profile.full_name", "Full name:"), full_name_edit);
    form->addRow(text("profile.mobile_phone", "Mobile phone:"), mobile_phone_edit);
    mobile_phone_hint = hint("mobile_phone_hint", text("profile.mobile_phone_hint",
                                                       "The WhatsApp number needs at least 10 characters, e.g. +905XXXXXXXXX."));
    // Each hint gets a full-width row directly under its own field.
    form->addRow(mobile_phone_hint);
    form->addRow(text("profile.email", "E-mail:"), email_edit);
    email_hint = hint("email_hint", text("profile.email_hint",
                                         "An e-mail address looks like name@example.com; it may also stay empty."));
    form->addRow(email_hint);
    form->addRow(text("profile.company", "Company:"), company_name_edit);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ok_button = buttons->button(QDialogButtonBox::Ok);
    cancel_button = buttons->button(QDialogButtonBox::Cancel);
    ok_button->setObjectName("ok_button");
    cancel_button->setObjectName("cancel_button");
    ok_button->setText(text("common.ok", "OK"));
    cancel_button->setText(text("common.cancel", "Cancel"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Only these three fields affect OK; the full name and the company never do.
    for (QLineEdit* checked : {username_edit, mobile_phone_edit, email_edit}) {
        connect(checked, &QLineEdit::textChanged, this, &OperatorProfileDialog::update_ok);
    }
    // Sets OK and the hints for the starting values. An empty starting profile opens with OK off
    // and no hints shown.
    update_ok();
    // No fixed minimum width: the dialog widens to show a hint whole.
    intro->setMinimumWidth(400);
}

void OperatorProfileDialog::update_ok() {
    const std::string phone = to_std(mobile_phone_edit->text().trimmed());
    // An empty phone passes. So does one made only of spaces, because it is trimmed first; a
    // non-empty phone must satisfy is_whatsapp_recipient.
    const bool phone_ok = phone.empty() || is_whatsapp_recipient(phone);
    const std::string email = to_std(email_edit->text().trimmed());
    const bool email_ok = email.empty() || is_plausible_email(email);
    mobile_phone_hint->setVisible(!phone_ok);
    email_hint->setVisible(!email_ok);
    // The username must be non-empty after trimming. Whitespace alone keeps OK off without showing
    // any hint.
    ok_button->setEnabled(phone_ok && email_ok && !username_edit->text().trimmed().isEmpty());
}

OperatorProfile OperatorProfileDialog::profile() const {
    OperatorProfile p;
    p.id = id_;
    // The fields are trimmed the same way update_ok trimmed them, so the values checked are the
    // values returned.
    p.username = to_std(username_edit->text().trimmed());
    p.full_name = to_std(full_name_edit->text().trimmed());
    p.mobile_phone = to_std(mobile_phone_edit->text().trimmed());
    p.email = to_std(email_edit->text().trimmed());
    p.company_name = to_std(company_name_edit->text().trimmed());
    return p;
}

std::optional<OperatorProfile> obtain_operator_profile(
    const std::filesystem::path& path,
    const std::function<std::optional<OperatorProfile>(const OperatorProfile& start)>& ask) {
    OperatorProfile partial;
    // When no complete profile is stored, load_operator_profile fills `partial` with what it could
    // read, and that seeds the question.
    if (auto stored = load_operator_profile(path, &partial)) return stored;

    std::optional<OperatorProfile> answer;
    if (ask) {
        answer = ask(partial);
    } else {
        OperatorProfileDialog dialog(partial);
        if (dialog.exec() == QDialog::Accepted) answer = dialog.profile();
    }
    // The validity check is repeated here because an `ask` answer never passes through the
    // dialog's OK rule.
    if (!answer || !answer->valid()) return std::nullopt;
    if (const auto saved = save_operator_profile(path, *answer); !saved) {
        // The profile still serves this run; the dialog comes back at the next start.
        console_line("[ERROR] Operator profile could not be saved: " + saved.error());
        // The box has no parent because it appears before any window.
        dialogs().warning(nullptr, text("profile.box_title", "Operator profile"),
                          get_language_manager().get("profile.not_saved", std::nullopt, {{"error", to_q(saved.error())}}));
    }
    return answer;
}

void edit_operator_profile(QWidget* window, const OperatorProfile& current, const std::filesystem::path& path,
                           const std::function<void(const QString& line, LogLevel level)>& log,
                           const std::function<void(const OperatorProfile& saved)>& saved) {
    // Only a dialog that is a direct child of this window counts; a profile dialog belonging to
    // another window does not stop a new one.
    if (auto* open = window->findChild<OperatorProfileDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* dialog = new OperatorProfileDialog(current, window);
    // The dialog deletes itself when closed, so no pointer to it is kept.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The handler copies path, log and saved because this function returns long before the dialog
    // is accepted. Using window as the context drops the handler if the window goes first.
    QObject::connect(dialog, &QDialog::accepted, window, [window, dialog, path, log, saved] {
        const OperatorProfile edited = dialog->profile();
        const LanguageManager& language = get_language_manager();
        if (const auto written = save_operator_profile(path, edited); !written) {
            const QString error = to_q(written.error());
            log(language.get("profile.not_saved_log", std::nullopt, {{"error", error}}), LogLevel::Error);
            dialogs().error(window, language.get("profile.box_title"),
                            language.get("profile.not_saved", std::nullopt, {{"error", error}}));
            // Returns before `saved`, so the caller's profile stays unchanged.
            return;
        }
        saved(edited);
        log(language.get("profile.saved_log"), LogLevel::Success);
    });
    // open() makes the dialog window-modal and returns at once, unlike the exec() used at first
    // start.
    dialog->open();
}

}  // namespace qx
