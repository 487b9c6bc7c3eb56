/*
 * Shows the shared ActivityLog in a read-only, monospaced text area. Entries already held are
 * replayed at construction, and later ones arrive through the log's appended signal. Each line
 * gets its level's colour and weight and a time prefix. Clear empties both the log and the view
 * and then logs that it did; Copy puts the whole text on the clipboard.
 */
#include "app/widgets/log_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include "app/activity_log_format.h"
#include "app/widgets/panel_parts.h"
#include "common/widgets/dialogs.h"
#include "common/widgets/styles.h"
#include "i18n/language_manager.h"

namespace qx {

LogView::LogView(ActivityLog& log, QWidget* parent) : QGroupBox("Activity Log", parent), log_(log) {
    setObjectName("log_frame");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(5, 5, 5, 5);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    clear_log_button_ = plain_button("clear_log_button", "Clear", 8);
    copy_log_button_ = plain_button("copy_log_button", "Copy", 8);
    buttons->addWidget(clear_log_button_);
    buttons->addWidget(copy_log_button_);
    column->addLayout(buttons);
    log_text_ = new QPlainTextEdit;
    log_text_->setObjectName("log_text");
    log_text_->setReadOnly(true);
    log_text_->setFont(mono_font(9));
    log_text_->setStyleSheet(QStringLiteral("QPlainTextEdit#log_text { background-color: %1; color: %2; }")
                                 .arg(kLogBackground, kLogPlainColor));
    // The scroll bar is always shown, so the wrapping width does not jump once the log outgrows
    // one screen.
    log_text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    column->addWidget(log_text_, 1);
    // What was written before the view existed, then every new entry (queued to this thread when
    // written on another).
    for (const LogEntry& entry : log_.entries()) append_line(entry);
    connect(&log_, &ActivityLog::appended, this, &LogView::append_line);
    connect(clear_log_button_, &QPushButton::clicked, this, &LogView::clear_log);
    connect(copy_log_button_, &QPushButton::clicked, this, &LogView::copy_log_to_clipboard);
}

// The format goes with insertText, so only this line takes the level's colour and bold weight; the
// prefix comes from the entry's time of day, and the view then scrolls to the end.
void LogView::append_line(const LogEntry& entry) {
    QTextCharFormat format;
    const LogLevelStyle style = log_level_style(entry.level);
    format.setForeground(QColor(style.color));
    if (style.bold) format.setFontWeight(QFont::Bold);
    QTextCursor cursor(log_text_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(log_prefix(entry.time.time()) + entry.text + QLatin1Char('\n'), format);
    log_text_->verticalScrollBar()->setValue(log_text_->verticalScrollBar()->maximum());
}

// The view is emptied before the notice is appended, so the notice that appended then delivers
// becomes the empty view's first line.
void LogView::clear_log() {
    log_.clear();
    log_text_->clear();
    log_.append(QStringLiteral("Activity log cleared"), LogLevel::Info);
}

// A newline is added only when missing, so the copied text always ends with one; an empty view
// copies a single newline.
void LogView::copy_log_to_clipboard() {
    QString content = log_text_->toPlainText();
    if (!content.endsWith(QLatin1Char('\n'))) content += QLatin1Char('\n');
    QGuiApplication::clipboard()->setText(content);
    dialogs().information(this, "Success", "Log content copied to clipboard!");
}

// Only the title and the two buttons change; lines already shown stay as they were written.
void LogView::retranslate(const LanguageManager& texts) {
    setTitle(texts.get("main_window.log_title"));
    clear_log_button_->setText(texts.get("main_window.clear_log"));
    copy_log_button_->setText(texts.get("main_window.copy_log"));
}

}  // namespace qx
