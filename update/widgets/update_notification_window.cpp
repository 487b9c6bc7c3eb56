/*
 * Builds the update notice from an UpdateCheckResult: a heading, a version grid, a warning for
 * critical updates, a plain-text changelog and two buttons. The constructor validates the download
 * address once. The download button is enabled only when an https address survives, and a click
 * hands it to open_url_ and logs the outcome. show_update_notification constructs the window,
 * centres it, shows and activates it, and turns a thrown exception into a logged nullptr.
 */
#include "update/widgets/update_notification_window.h"

#include "common/widgets/styles.h"

#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>

#include <exception>

#include "common/console.h"
#include "config/desktop_opener.h"

namespace qx {

namespace {

QFont arial(int points, bool bold = false) {
    QFont font("Arial", points);
    font.setBold(bold);
    return font;
}

// Labels start without a parent; adding them to a layout reparents them into the window. They are
// mouse-selectable so version text can be copied.
QLabel* make_label(const QString& text, const QFont& font, const QString& color, const QString& name = {}) {
    auto* label = new QLabel(text);
    label->setFont(font);
    if (!color.isEmpty()) label->setStyleSheet(QString("color: %1;").arg(color));
    if (!name.isEmpty()) label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Substitutes `missing` when the optional is empty, e.g. "Unknown" for a build date that was not
// sent.
QString to_qstring(const std::optional<std::string>& text, const char* missing) {
    return QString::fromStdString(text.value_or(missing));
}

}  // namespace

UpdateNotificationWindow::UpdateNotificationWindow(QWidget* parent, const UpdateCheckResult& update_info,
                                                   UpdateLogFn log, const ColorRecord& colors,
                                                   OpenUrlFn open_url)
    : QWidget(parent, Qt::Window), update_info_(update_info), log_(std::move(log)), open_url_(std::move(open_url)) {
    // An empty callback falls back to the desktop opener, so on_download_click can always call
    // open_url_.
    if (!open_url_) open_url_ = open_in_default_browser;
    // The address comes from the network: only an https page is offered, so no one on the way can
    // put their own download in its place.
    if (update_info_.download_url) {
        const QUrl url(QString::fromStdString(*update_info_.download_url), QUrl::StrictMode);
        // The scheme test ignores case ("HTTPS" passes); a failing address leaves download_url_
        // empty, which later disables the button.
        if (url.isValid() && url.scheme().toLower() == QLatin1String("https") && !url.host().isEmpty()) {
            download_url_ = url;
        }
    }

    // Closing deletes the window, so a pointer from show_update_notification dangles once the
    // window is closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("New Version Available");
    setFixedSize(600, 450);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    auto* heading = make_label("🎉 New Version Available!", arial(16, true), colors.success, "heading");
    heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(heading);
    layout->addSpacing(15);

    auto* info_group = new QGroupBox("Version Information");
    info_group->setObjectName("version_group");
    auto* grid = new QGridLayout(info_group);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);  // 5 above and below every row
    // Each entry gives one grid row: a plain caption in column 0 and the value label in column 1,
    // named so it can be found by object name.
    const struct {
        const char* label;
        QString value;
        QFont font;
        QString color;
        const char* name;
    } rows[] = {
        {"Current Version:", QString::fromStdString(update_info_.current_version), arial(10, true), colors.dark,
         "current_version_value"},
        {"Latest Version:", QString::fromStdString(update_info_.latest_version), arial(10, true), colors.success,
         "latest_version_value"},
        {"Build Date:", to_qstring(update_info_.build_date, "Unknown"), arial(10), QString(), "build_date_value"},
        {"File Size:", QString::fromStdString(format_number(update_info_.file_size_mb)) + " MB", arial(10), QString(),
         "file_size_value"},
    };
    int row = 0;
    for (const auto& entry : rows) {
        grid->addWidget(make_label(entry.label, arial(10), QString()), row, 0);
        grid->addWidget(make_label(entry.value, entry.font, entry.color, entry.name), row, 1);
        ++row;
    }
    // Only the value column grows, so captions stay at their natural width.
    grid->setColumnStretch(1, 1);
    layout->addWidget(info_group);
    layout->addSpacing(10);

    if (update_info_.is_critical) {
        auto* critical = make_label("⚠️ This is a CRITICAL update. Please update as soon as possible.", arial(10, true),
                                    colors.danger, "critical_label");
        critical->setAlignment(Qt::AlignCenter);
        critical->setWordWrap(true);
        layout->addWidget(critical);
        layout->addSpacing(10);
    }

    auto* news_group = new QGroupBox("What's New");
    news_group->setObjectName("changelog_group");
    auto* news_layout = new QVBoxLayout(news_group);
    news_layout->setContentsMargins(10, 10, 10, 10);
    auto* changelog = new QTextEdit;
    changelog->setObjectName("changelog");
    changelog->setReadOnly(true);
    // Changelog text arrives from the network; with rich text refused and setPlainText used,
    // markup in it is shown literally.
    changelog->setAcceptRichText(false);
    changelog->setLineWrapMode(QTextEdit::WidgetWidth);
    changelog->setWordWrapMode(QTextOption::WordWrap);
    changelog->setFont(arial(9));
    changelog->setFrameShape(QFrame::NoFrame);
    changelog->setStyleSheet("QTextEdit { background: #F8F9FA; }");
    changelog->setPlainText(to_qstring(update_info_.changelog, ""));
    // Keeps at least eight lines of changelog visible at the chosen font.
    changelog->setMinimumHeight(QFontMetrics(changelog->font()).lineSpacing() * 8);
    news_layout->addWidget(changelog);
    // Stretch factor 1 gives the changelog all height left after the fixed parts.
    layout->addWidget(news_group, 1);
    layout->addSpacing(10);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    download_button_ = new QPushButton("Download Update");
    download_button_->setObjectName("download_button");
    // The main window's success look: its buttons carry the style's name in the qxStyle property.
    download_button_->setProperty("qxStyle", "Success.TButton");
    download_button_->setCursor(Qt::PointingHandCursor);
    // Set on the window so the sheet reaches every child button, the download button through its
    // qxStyle property.
    setStyleSheet(button_style_sheet(colors));
    download_button_->setEnabled(!download_url_.isEmpty());
    if (download_url_.isEmpty()) download_button_->setToolTip("The update service sent no https download address");
    remind_button_ = new QPushButton("Remind Me Later");
    remind_button_->setObjectName("remind_button");
    for (QPushButton* button : {download_button_, remind_button_}) {
        // Wide enough for about twenty digit widths plus 16 pixels of padding, so both labels fit.
        button->setMinimumWidth(button->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 20 + 16);
        buttons->addWidget(button);
    }
    // The trailing stretch keeps the buttons packed to the left.
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(download_button_, &QPushButton::clicked, this, &UpdateNotificationWindow::on_download_click);
    connect(remind_button_, &QPushButton::clicked, this, &UpdateNotificationWindow::on_remind_later_click);
}

void UpdateNotificationWindow::on_download_click() {
    // Guards a direct call, since the disabled button alone cannot be clicked.
    if (download_url_.isEmpty()) return;
    const std::string address = download_url_.toString().toStdString();
    const bool opened = open_url_(download_url_);
    if (log_) {
        log_("[Update] Opening download page: " + address, LogLevel::Info);
        // The failure warning is written only when a log callback exists; with none, a failed open
        // leaves no trace.
        if (!opened) log_("[Update] Could not open the web browser for " + address, LogLevel::Warning);
    }
}

// Because of WA_DeleteOnClose this also destroys the window.
void UpdateNotificationWindow::on_remind_later_click() { close(); }

UpdateNotificationWindow* show_update_notification(QWidget* parent, const UpdateCheckResult& update_info,
                                                   UpdateLogFn log, const ColorRecord& colors,
                                                   OpenUrlFn open_url) {
    UpdateNotificationWindow* window = nullptr;
    try {
        window = new UpdateNotificationWindow(parent, update_info, log, colors, std::move(open_url));
        // Uses the parent's screen so the notice opens where the main window is, else the primary
        // screen; with neither, the window keeps its default position.
        QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            // For an available area of 1920×1080 at the origin, the centre is (959, 539), and the
            // fixed 600×450 window moves to (659, 314).
            window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
        }
        window->show();
        window->raise();
        window->activateWindow();
        return window;
    } catch (const std::exception& error) {
        // If the constructor threw, window is still nullptr and the delete does nothing.
        delete window;
        console_line(std::string("[Update] Error showing notification: ") + error.what());
        if (log) log(std::string("[Update] Error showing notification: ") + error.what(), LogLevel::Error);
        return nullptr;
    }
}

}  // namespace qx
