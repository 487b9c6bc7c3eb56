/*
 * Builds the debug console window and connects it to the process's standard streams.
 * open_with_password creates the window only after the configured password matches.
 * stream_console_output registers a sink with the shared console tee and stop_streaming detaches
 * it, so the owner must stop streaming before the window goes. The Clear and Close buttons and the
 * close box only call the owner's on_clear and on_close callbacks; closing itself is left to the
 * owner. append is static so that posted writes can reach the text area without going through the
 * window.
 */
#include "app/widgets/debug_console.h"

#include <iostream>

#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>
#include <QVBoxLayout>

#include "app/console_password.h"
#include "app/console_redirector.h"
#include "common/console.h"
#include "common/widgets/dialogs.h"
#include "config/secure_config.h"
#include "common/widgets/styles.h"
#include "common/app_dir.h"

namespace qx {

// Qt::Window makes this a top-level window with its own frame while it stays a child of the owner,
// deleted along with it.
DebugConsole::DebugConsole(const ColorRecord& colors, QWidget* owner) : QWidget(owner, Qt::Window) {
    setWindowTitle("QX5 - Debug Console");
    resize(900, 600);
    const QString icon = QString::fromStdString((application_directory() / "images" / "QXP02.ico").string());
    // The icon is set only when the file exists in the application directory's images folder.
    if (QFile::exists(icon)) setWindowIcon(QIcon(icon));
    setStyleSheet(button_style_sheet(colors));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 10);
    auto* title = new QLabel("Debug Console - Terminal Output Stream");
    title->setFont(ui_font("Arial", 14, true));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(colors.primary));
    auto* mode = new QLabel(QStringLiteral("⚠ Support/Service Mode"));
    mode->setFont(ui_font("Arial", 10));
    mode->setStyleSheet(QStringLiteral("color: %1;").arg(colors.danger));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(mode);
    layout->addLayout(header);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 10, 10, 10);
    text_ = new QPlainTextEdit;
    text_->setObjectName("console_text");
    text_->setReadOnly(true);
    text_->setFont(mono_font(9));
    text_->setStyleSheet("QPlainTextEdit { background-color: #1E1E1E; color: #00FF00; }");
    // The minimum width is half of what char_width gives for 100 characters; the height is left
    // free.
    text_->setMinimumSize(char_width(text_, 100) / 2, 0);
    body->addWidget(text_, 1);
    layout->addLayout(body, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(10, 10, 10, 10);
    clear_ = new QPushButton("Clear Console");
    apply_button_style(clear_, ButtonStyle::Warning);
    close_ = new QPushButton("Close");
    apply_button_style(close_, ButtonStyle::Danger);
    bottom->addWidget(clear_);
    bottom->addStretch(1);
    bottom->addWidget(close_);
    layout->addLayout(bottom);

    // Both buttons do nothing while their callback is empty.
    connect(clear_, &QPushButton::clicked, this, [this] {
        if (on_clear) on_clear();
    });
    connect(close_, &QPushButton::clicked, this, [this] {
        if (on_close) on_close();
    });
}

// A null area is ignored. This cursor is separate from the view's, so text goes in at the
// document's end whatever the user has selected; the view then scrolls to the bottom.
void DebugConsole::append(QPlainTextEdit* area, const QString& text) {
    if (!area) return;
    QTextCursor cursor(area->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
}

void DebugConsole::closeEvent(QCloseEvent* event) {
    // The owner decides: it restores the streams and disposes of this window.
    event->ignore();
    if (on_close) on_close();
}

// The password box is shown before the configuration is read. When reading throws, the error goes
// to the console and the password stays empty; a cancelled box and a mismatch both give the Access
// Denied box and nullptr.
DebugConsole* DebugConsole::open_with_password(const ColorRecord& colors, QWidget* owner) {
    const auto answer = dialogs().get_text(owner, "Debug Console", "Enter password:", true);
    std::string password;
    try {
        password = get_config("DEBUG_CONSOLE_PASSWORD");
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Configuration unreadable: ") + e.what());
    }
    // No built-in password: without a configured one the console stays shut.
    if (!answer || !console_password_matches(answer->toStdString(), password)) {
        dialogs().error(owner, "Access Denied", "Incorrect password!");
        return nullptr;
    }
    return new DebugConsole(colors, owner);
}

void DebugConsole::stream_console_output() {
    // The sink holds a guarded pointer, so a write arriving after the text area is deleted is
    // dropped.
    QPointer<QPlainTextEdit> target = text_;
    QObject* context = this;  // streaming stops (stop_streaming) before the window goes
    auto sink = [target, context](const std::string& chunk) {
        const QString text = QString::fromUtf8(chunk.data(), static_cast<qsizetype>(chunk.size()));
        // On the window's thread the text is appended at once; from any other thread it is posted
        // to the window's event loop, since widgets are touched only on their own thread. A posted
        // call is discarded when its context object is gone.
        if (QThread::currentThread() == context->thread()) {
            if (target) append(target, text);
            return;
        }
        QMetaObject::invokeMethod(
            context, [target, text] { if (target) append(target, text); }, Qt::QueuedConnection);
    };
    // Buffered output is flushed before the tee changes, so what was written before this point is
    // delivered under the old arrangement.
    std::cout.flush();
    std::cerr.flush();
    ConsoleTee::instance().attach(sink);
}

// Flushing first lets output written while streaming reach the sink before it is detached.
void DebugConsole::stop_streaming() {
    std::cout.flush();
    std::cerr.flush();
    ConsoleTee::instance().detach();
}

// Relies on the text area made in the constructor; the notice goes through append, so it also
// scrolls to the end.
void DebugConsole::clear_text() {
    text_->clear();
    append(text_, "=== Console Cleared ===\n");
}

// Each line goes through append, so it lands at the end and the view stays scrolled down; the time
// is local time.
void DebugConsole::write_banner(const std::string& terminal_id) {
    append(text_, "=== Debug Console Activated ===\n");
    append(text_, "Time: " + QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss") + "\n");
    append(text_, "Terminal ID: " + QString::fromStdString(terminal_id) + "\n");
    append(text_, "=== Streaming terminal outputs ===\n\n");
}

}  // namespace qx
