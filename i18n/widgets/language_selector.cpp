/*
 * A combo box that lists the interface languages by name and switches the shared LanguageManager
 * when the operator picks one. The constructor fills the entries and the name-to-code map codes_
 * while signals are blocked, selects the current language, and only then connects textActivated to
 * on_language_changed. A pick maps the name back to its code, calls switch_language and, on
 * success, calls on_switched_ so the host relabels itself. The editable, read-only line edit
 * centres the entry text, and eventFilter turns clicks on it into opening the list.
 */
#include "i18n/widgets/language_selector.h"

#include <exception>

#include <QAbstractItemView>
#include <QEvent>
#include <QFont>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalBlocker>

#include "common/console.h"
#include "i18n/language_manager.h"

namespace qx {

LanguageSelector::LanguageSelector(LanguageManager& manager, std::function<void()> on_switched, QWidget* parent)
    : QComboBox(parent), manager_(manager), on_switched_(std::move(on_switched)) {
    setObjectName("language_selector");
    setFixedSize(160, 42);
    QFont font;
    font.setFamilies({"Segoe UI", "Liberation Sans", "DejaVu Sans"});
    font.setPointSize(11);
    setFont(font);
    QFont list_font = font;
    list_font.setPointSize(10);
    view()->setFont(list_font);
    setStyleSheet("QComboBox#language_selector { border: 1px solid #BDC3C7; border-radius: 8px; padding: 2px 8px; "
                  "background: white; }"
                  "QComboBox#language_selector::drop-down { border: none; width: 22px; }");

    // Centred entry text: a read-only line edit that opens the list when clicked.
    setEditable(true);
    lineEdit()->setReadOnly(true);
    lineEdit()->setAlignment(Qt::AlignCenter);
    lineEdit()->setFrame(false);
    lineEdit()->setStyleSheet("background: transparent;");
    lineEdit()->installEventFilter(this);

    const auto languages = manager_.get_available_languages();
    // Stays English when the current code matches no entry; if no entry has that name either, the
    // first entry is selected.
    QString current_name = "English";
    const std::string current = manager_.get_current_language();
    {
        // Filling the list and setting the index fire none of the combo box's signals while this
        // blocker lives.
        const QSignalBlocker blocker(this);
        for (const auto& language : languages) {
            addItem(language.name);
            setItemData(count() - 1, Qt::AlignCenter, Qt::TextAlignmentRole);
            // Names are the map keys, so two languages with the same name would keep only the
            // later code.
            codes_[language.name] = language.code;
            if (language.code == current) current_name = language.name;
        }
        const int index = findText(current_name);
        setCurrentIndex(index >= 0 ? index : 0);
    }
    // textActivated comes only from a choice made in the widget, not from setCurrentIndex, which
    // is why choose calls the handler itself.
    connect(this, &QComboBox::textActivated, this, &LanguageSelector::on_language_changed);
}

std::string LanguageSelector::code_for(const QString& name) const {
    const auto it = codes_.find(name);
    return it == codes_.end() ? std::string{} : it->second;
}

void LanguageSelector::choose(const QString& name) {
    const int index = findText(name);
    // An unknown name leaves both the selection and the language as they are.
    if (index < 0) return;
    setCurrentIndex(index);
    on_language_changed(name);
}

void LanguageSelector::on_language_changed(const QString& name) {
    try {
        const std::string code = code_for(name);
        // An empty code means the name is not in codes_, so nothing is switched.
        if (code.empty()) return;
        // A refused switch stops here without calling on_switched_ or logging, while the list
        // keeps showing the chosen name.
        if (!manager_.switch_language(code)) return;
        if (on_switched_) on_switched_();
        console_line("[OK] Language changed to: " + code);
    } catch (const std::exception& e) {
        // Exceptions from the switch or the callback end as a console line instead of leaving the
        // slot.
        console_line(std::string("[ERROR] Failed to change language: ") + e.what());
    }
}

bool LanguageSelector::eventFilter(QObject* watched, QEvent* event) {
    // Events of any other watched object go to the base class.
    if (watched != lineEdit()) return QComboBox::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // The list opens when the button comes up: opened on the press, the release that follows
        // would land in the list and close it again at once.
        return true;
    case QEvent::MouseButtonRelease:
        // Only a left-button release inside the line edit opens the list; a release after dragging
        // outside it opens nothing.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
            lineEdit()->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
            showPopup();
        }
        // Every release on the line edit is consumed, like every press, so the read-only edit
        // never handles these clicks itself.
        return true;
    default:
        return QComboBox::eventFilter(watched, event);
    }
}

}  // namespace qx
