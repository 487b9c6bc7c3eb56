/*
 * Lays out a horizontal header: an optional logo, the title above the subtitle, a stretch, then
 * the language selector and three buttons. Button clicks are re-emitted as the header's own
 * signals, while the language selector gets the caller's callback directly. The Profile and About
 * captions come from retranslate, which runs once at the end of construction.
 */
#include "app/widgets/window_header.h"

#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/widgets/panel_parts.h"
#include "common/app_dir.h"
#include "i18n/language_manager.h"
#include "i18n/widgets/language_selector.h"

namespace qx {

WindowHeader::WindowHeader(LanguageManager& languages, std::function<void()> language_switched,
                           const ColorRecord& colors, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 15);
    row->setSpacing(10);

    logo_label_ = new QLabel;
    logo_label_->setObjectName("logo_label");
    const QString logo = QString::fromStdString((application_directory() / "images" / "QX Sarı.png").string());
    QImage image;
    // When the file is missing or will not load, the label is hidden and left out of the row. A
    // loaded image is scaled to exactly 48 by 48, ignoring its aspect ratio.
    if (QFile::exists(logo) && image.load(logo)) {
        logo_label_->setPixmap(QPixmap::fromImage(image.scaled(48, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        row->addWidget(logo_label_);
    } else {
        logo_label_->hide();
    }

    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    // The title and subtitle keep these texts until set_title replaces them.
    title_label_ = new QLabel("QX5 - Quarrix PRO");
    title_label_->setObjectName("title_label");
    title_label_->setFont(ui_font("Arial", 20, true));
    title_label_->setStyleSheet(QStringLiteral("color: %1;").arg(colors.primary));
    subtitle_label_ = new QLabel("Professional Business Data Collection System");
    subtitle_label_->setObjectName("subtitle_label");
    subtitle_label_->setFont(ui_font("Arial", 10));
    subtitle_label_->setStyleSheet(QStringLiteral("color: %1;").arg(colors.dark));
    titles->addWidget(title_label_);
    titles->addWidget(subtitle_label_);
    row->addLayout(titles);
    row->addStretch(1);

    // The callback is moved into the selector, and adding the selector to the row makes the header
    // its parent.
    language_selector_ = new LanguageSelector(languages, std::move(language_switched));
    language_selector_->setObjectName("language_selector");
    row->addWidget(language_selector_);
    // Profile and About are created without text; retranslate below gives them their captions.
    profile_button_ = styled_button("profile_button", QString(), ButtonStyle::Primary, 10);
    about_button_ = styled_button("about_button", QString(), ButtonStyle::Primary, 10);
    // "Settings" keeps its construction text in every language.
    settings_button_ = styled_button("settings_button", "Settings", ButtonStyle::Primary, 12);
    row->addWidget(profile_button_);
    row->addWidget(about_button_);
    row->addWidget(settings_button_);
    connect(profile_button_, &QPushButton::clicked, this, &WindowHeader::profile_clicked);
    connect(about_button_, &QPushButton::clicked, this, &WindowHeader::about_clicked);
    connect(settings_button_, &QPushButton::clicked, this, &WindowHeader::settings_clicked);
    // This must run after the buttons exist, because it writes their captions.
    retranslate(languages);
}

void WindowHeader::retranslate(const LanguageManager& texts) {
    profile_button_->setText(texts.get("main_window.button_profile", QStringLiteral("Profile")));
    about_button_->setText(texts.get("main_window.button_about", QStringLiteral("About")));
}

void WindowHeader::set_title(const QString& title, const QString& subtitle) {
    title_label_->setText(title);
    subtitle_label_->setText(subtitle);
}

}  // namespace qx
