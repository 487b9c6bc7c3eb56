#pragma once
// The main window's status bar: the run's status and the installation's terminal id. Child object
// names: status_label, terminal_label.
#include <string>

#include <QWidget>

#include "common/widgets/colors.h"

class QLabel;

namespace qx {

class LanguageManager;

class StatusBar : public QWidget {
    Q_OBJECT
public:
    StatusBar(const std::string& terminal_id, const LanguageManager& texts, const ColorRecord& colors,
              QWidget* parent = nullptr);
    void set_status(const QString& status);
    // The terminal id's caption in the language now in use.
    void retranslate(const LanguageManager& texts);

private:
    QLabel* status_label_ = nullptr;
    QLabel* terminal_label_ = nullptr;
    std::string terminal_id_;
};

}  // namespace qx
