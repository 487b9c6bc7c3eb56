#pragma once
// The debug console window: a read-only, green-on-black view of the process's console output while
// it is open. The main window decides when it opens and closes; the console streams the output.
#include <functional>
#include <string>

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
    // Asks for the password (DEBUG_CONSOLE_PASSWORD; with none configured the console stays shut)
    // and makes the console; nullptr, after an "Access Denied" box, when refused.
    static DebugConsole* open_with_password(const ColorRecord& colors, QWidget* owner);

    QPlainTextEdit* text_area() const { return text_; }
    QPushButton* clear_button() const { return clear_; }
    QPushButton* close_button() const { return close_; }

    // Appends text as it is and scrolls to the end.
    static void append(QPlainTextEdit* area, const QString& text);
    // From now on the process's standard output and error also appear here (appended on this
    // window's thread; what other threads write is posted, and dropped once the window is gone).
    void stream_console_output();
    // The process's streams write only to the terminal again.
    static void stop_streaming();
    // Empties the view, saying so in it.
    void clear_text();
    // The lines that open a session: activation, time, terminal id.
    void write_banner(const std::string& terminal_id);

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
