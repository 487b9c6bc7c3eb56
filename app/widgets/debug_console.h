#pragma once
// The debug console window: a read-only, green-on-black view of the process's console output while
// it is open. The main window owns the stream redirection; this is only the window.
#include <functional>

#include <QWidget>

#include "common/widgets/colors.h"

class QCloseEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qx {

class DebugConsole : public QWidget {
    Q_OBJECT

public:
    DebugConsole(const ColorRecord& colors, QWidget* owner);

    QPlainTextEdit* text_area() const { return text_; }
    QPushButton* clear_button() const { return clear_; }
    QPushButton* close_button() const { return close_; }

    // Appends text as it is and scrolls to the end.
    static void append(QPlainTextEdit* area, const QString& text);

    // Called by the Close button and the close box.
    std::function<void()> on_close;
    std::function<void()> on_clear;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPlainTextEdit* text_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace qx
