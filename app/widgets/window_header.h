#pragma once
// The main window's header: logo, title and subtitle, the language choice, and the Profile, About
// and Settings buttons. Child object names: logo_label, title_label, subtitle_label,
// language_selector, profile_button, about_button, settings_button.
#include <functional>

#include <QWidget>

#include "common/widgets/colors.h"

class QLabel;
class QPushButton;

namespace qx {

class LanguageManager;
class LanguageSelector;

class WindowHeader : public QWidget {
    Q_OBJECT
public:
    // `language_switched` runs after the operator chose another language.
    WindowHeader(LanguageManager& languages, std::function<void()> language_switched, const ColorRecord& colors,
                 QWidget* parent = nullptr);

    void set_title(const QString& title, const QString& subtitle);
    // The buttons' captions in the language now in use.
    void retranslate(const LanguageManager& texts);

signals:
    void profile_clicked();
    void about_clicked();
    void settings_clicked();

private:
    QLabel* logo_label_ = nullptr;
    QLabel* title_label_ = nullptr;
    QLabel* subtitle_label_ = nullptr;
    LanguageSelector* language_selector_ = nullptr;
    QPushButton* profile_button_ = nullptr;
    QPushButton* about_button_ = nullptr;
    QPushButton* settings_button_ = nullptr;
};

}  // namespace qx
