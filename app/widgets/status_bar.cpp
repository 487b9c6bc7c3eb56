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
    : QWidget(parent) {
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
    auto* terminal_label = new QLabel;
    terminal_label->setObjectName("terminal_label");
    terminal_label->setFont(ui_font("Arial", 9));
    terminal_label->setStyleSheet(QStringLiteral("color: %1;").arg(colors.secondary));
    if (!terminal_id.empty()) {
        terminal_label->setText(texts.get("status_bar.terminal_id") + " " +
                                QString::fromStdString(terminal_id.substr(0, 8)) + "...");
    } else {
        terminal_label->setText(texts.get("status_bar.terminal_na"));
    }
    row->addWidget(status_label_);
    row->addWidget(terminal_label);
    row->addStretch(1);
}

void StatusBar::set_status(const QString& status) { status_label_->setText(status); }

}  // namespace qx
