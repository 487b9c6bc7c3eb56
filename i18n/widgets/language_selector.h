#pragma once
// Drop-down list of the interface languages by name (English, Türkçe, Deutsch, Русский). A choice
// switches the shared language manager; after a successful switch the hosting window relabels
// itself through `on_switched`. A failed switch relabels nothing and the list keeps the choice.
#include <functional>
#include <map>
#include <string>

#include <QComboBox>

namespace qx {

class LanguageManager;

class LanguageSelector : public QComboBox {
    Q_OBJECT

public:
    LanguageSelector(LanguageManager& manager, std::function<void()> on_switched, QWidget* parent = nullptr);

    // The code a language name stands for; empty for an unknown name.
    std::string code_for(const QString& name) const;
    // Chooses the entry with this name, as the operator would.
    void choose(const QString& name);
    void on_language_changed(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LanguageManager& manager_;
    std::function<void()> on_switched_;
    std::map<QString, std::string> codes_;
};

}  // namespace qx
