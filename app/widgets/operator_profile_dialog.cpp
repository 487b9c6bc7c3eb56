#include "app/widgets/operator_profile_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/widgets/dialogs.h"
#include "common/console.h"
#include "common/text.h"

namespace qx {

OperatorProfileDialog::OperatorProfileDialog(const OperatorProfile& start, QWidget* parent)
    : QDialog(parent), id_(is_object_id(start.id) ? start.id : new_object_id()) {
    setWindowTitle("QX5 - Quarrix PRO: Operator");
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel("Who operates this installation? The username is required.");
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    username_edit = new QLineEdit(to_q(start.username));
    full_name_edit = new QLineEdit(to_q(start.full_name));
    mobile_phone_edit = new QLineEdit(to_q(start.mobile_phone));
    mobile_phone_edit->setPlaceholderText("+905XXXXXXXXX");
    email_edit = new QLineEdit(to_q(start.email));
    company_name_edit = new QLineEdit(to_q(start.company_name));
    form->addRow("Username:", username_edit);
    form->addRow("Full name:", full_name_edit);
    form->addRow("Mobile phone:", mobile_phone_edit);
    form->addRow("E-mail:", email_edit);
    form->addRow("Company:", company_name_edit);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ok_button = buttons->button(QDialogButtonBox::Ok);
    cancel_button = buttons->button(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(username_edit, &QLineEdit::textChanged, this, &OperatorProfileDialog::update_ok);
    update_ok();
    setMinimumWidth(420);
}

void OperatorProfileDialog::update_ok() { ok_button->setEnabled(!username_edit->text().trimmed().isEmpty()); }

OperatorProfile OperatorProfileDialog::profile() const {
    OperatorProfile p;
    p.id = id_;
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
    if (auto stored = load_operator_profile(path, &partial)) return stored;

    std::optional<OperatorProfile> answer;
    if (ask) {
        answer = ask(partial);
    } else {
        OperatorProfileDialog dialog(partial);
        if (dialog.exec() == QDialog::Accepted) answer = dialog.profile();
    }
    if (!answer || !answer->valid()) return std::nullopt;
    std::string error;
    if (!save_operator_profile(path, *answer, &error)) {
        // The profile still serves this run; the dialog comes back at the next start.
        console_line("[ERROR] Operator profile could not be saved: " + error);
        dialogs().warning(nullptr, "Operator profile", "The operator profile could not be saved:\n" + to_q(error));
    }
    return answer;
}

}  // namespace qx
