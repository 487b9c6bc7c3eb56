#pragma once
// Who operates this installation: asked at first start, edited later from the main window. The
// username is required; the other fields may stay empty, but a mobile phone that is given must be
// one the WhatsApp messages can go to, and an e-mail address must have a name, a host and a domain. The profile gets a fresh `_id` unless it already had a valid
// one.
#include <filesystem>
#include <functional>
#include <optional>

#include <QDialog>

#include "app/operator_profile.h"
#include "common/log_level.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace qx {

class OperatorProfileDialog : public QDialog {
    Q_OBJECT

public:
    explicit OperatorProfileDialog(const OperatorProfile& start = {}, QWidget* parent = nullptr);

    // The profile as entered (with its `_id`); valid only after accept().
    OperatorProfile profile() const;

    QLineEdit* username_edit = nullptr;
    QLineEdit* full_name_edit = nullptr;
    QLineEdit* mobile_phone_edit = nullptr;
    QLineEdit* email_edit = nullptr;
    QLineEdit* company_name_edit = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;
    // Says why OK is off while the mobile phone is not a usable recipient.
    QLabel* mobile_phone_hint = nullptr;
    // The same while the e-mail address is not of the form name@host.domain.
    QLabel* email_hint = nullptr;

private:
    void update_ok();
    std::string id_;
};

// The profile editor of a window: one at a time (an open one is raised). An accepted profile is
// saved to `path`, then handed to `saved`; a profile that cannot be saved is said in the log and a
// box, and the window keeps the old one.
void edit_operator_profile(QWidget* window, const OperatorProfile& current, const std::filesystem::path& path,
                           const std::function<void(const QString& line, LogLevel level)>& log,
                           const std::function<void(const OperatorProfile& saved)>& saved);

// The stored profile; or, when there is none, the dialog's answer, saved to `path`. Nothing when
// the operator cancels (the application then ends). `ask` replaces the dialog in tests.
std::optional<OperatorProfile> obtain_operator_profile(
    const std::filesystem::path& path,
    const std::function<std::optional<OperatorProfile>(const OperatorProfile& start)>& ask = {});

}  // namespace qx
