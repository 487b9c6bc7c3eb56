/*
 * Builds a sunken panel holding the run status in the success colour and the terminal-id caption
 * in the secondary colour. The constructor runs retranslate once both labels exist, because it
 * writes terminal_label_.
 */
#include "app/widgets/status_bar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "common/widgets/styles.h"
#include "i18n/language_manager.h"

namespace qx {

StatusBar::StatusBar(const std::string& terminal_id, const LanguageManager& texts, const ColorRecord& colors,
                     QWidget* parent)
    : QWidget(parent), terminal_id_(terminal_id) {
    auto* holder = new QVBoxLayout(this);
    holder->setContentsMargins(0, 10, 0, 0);
    auto* bar = new QFrame;
    bar->setFrameShape(QFrame::Panel);
    bar->setFrameShadow(QFrame::Sunken);
    holder->addWidget(bar);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(20);
    status_label_ = new QLabel("Ready");
    status_label_->setObjectName("status_label");
    status_label_->setFont(ui_font("Arial", 9, true));
    status_label_->setStyleSheet(QStringLiteral("color: %1;").arg(colors.success));
    terminal_label_ = new QLabel;
    terminal_label_->setObjectName("terminal_label");
    terminal_label_->setFont(ui_font("Arial", 9));
    terminal_label_->setStyleSheet(QStringLiteral("color: %1;").arg(colors.secondary));
    retranslate(texts);
    row->addWidget(status_label_);
    row->addWidget(terminal_label_);
    row->addStretch(1);
}

void StatusBar::retranslate(const LanguageManager& texts) {
    // An empty id shows the not-available text instead. Otherwise the caption is followed by the
    // first 8 characters and "..."; for example, "abcdef1234" gives "abcdef12...". An id shorter
    // than 8 characters is shown whole, still followed by "...".
    if (terminal_id_.empty()) return terminal_label_->setText(texts.get("status_bar.terminal_na"));
    terminal_label_->setText(texts.get("status_bar.terminal_id") + " " +
                             QString::fromStdString(terminal_id_.substr(0, 8)) + "...");
}

void StatusBar::set_status(const QString& status) { status_label_->setText(status); }

}  // namespace qx
