#pragma once
// The window that announces a newer version and offers its download page.
#include <functional>

#include <QString>
#include <QUrl>
#include <QWidget>

#include "common/widgets/colors.h"
#include "config/desktop_opener.h"
#include "update/update_checker.h"

class QPushButton;

namespace qx {


// Not modal; deletes itself when closed. Borrows the main window's palette and button look. Child object names: heading, current_version_value,
// latest_version_value, build_date_value, file_size_value, critical_label (critical updates only),
// changelog, download_button, remind_button.
class UpdateNotificationWindow : public QWidget {
    Q_OBJECT
public:
    UpdateNotificationWindow(QWidget* parent, const UpdateCheckResult& update_info, UpdateLogFn log,
                             const ColorRecord& colors = {}, OpenUrlFn open_url = {});

    const UpdateCheckResult& update_info() const { return update_info_; }
    QPushButton* download_button() const { return download_button_; }
    QPushButton* remind_button() const { return remind_button_; }

    // Opens the download page; the window stays open.
    void on_download_click();
    // Closes the window; nothing is remembered.
    void on_remind_later_click();

private:
    UpdateCheckResult update_info_;
    UpdateLogFn log_;
    OpenUrlFn open_url_;
    QUrl download_url_;  // empty unless the answer held an https address
    QPushButton* download_button_ = nullptr;
    QPushButton* remind_button_ = nullptr;
};

// Builds, centres and shows the window for a check result (UI thread). When building fails the
// failure is logged ("[Update] Error showing notification: …", ERROR), written to the console, and
// nullptr is answered.
UpdateNotificationWindow* show_update_notification(QWidget* parent, const UpdateCheckResult& update_info,
                                                   UpdateLogFn log, const ColorRecord& colors = {},
                                                   OpenUrlFn open_url = {});

}  // namespace qx
