#pragma once
// The activity log panel of the main window: the view of an `ActivityLog` (every entry, coloured by
// level, until Clear) with its Clear and Copy buttons. UI thread only.
#include <QGroupBox>

#include "common/activity_log.h"

class QPlainTextEdit;
class QPushButton;

namespace qx {

class LanguageManager;

class LogView : public QGroupBox {
    Q_OBJECT
public:
    explicit LogView(ActivityLog& log, QWidget* parent = nullptr);

    // Empties the log and the view, then says so in the log.
    void clear_log();
    // The view's text to the clipboard, with a box that says so.
    void copy_log_to_clipboard();
    void retranslate(const LanguageManager& texts);
    QPlainTextEdit* text_area() const { return log_text_; }

private:
    void append_line(const LogEntry& entry);

    ActivityLog& log_;
    QPushButton* clear_log_button_ = nullptr;
    QPushButton* copy_log_button_ = nullptr;
    QPlainTextEdit* log_text_ = nullptr;
};

}  // namespace qx
