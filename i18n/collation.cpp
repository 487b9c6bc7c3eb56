/*
 * Builds a case-insensitive, numeric-aware collator for the interface language and sorts display
 * names with it.
 */
#include "i18n/collation.h"

#include <algorithm>

#include <QLocale>

namespace qx {

QCollator interface_collator(const std::string& language_code) {
    // English is the starting value, so any code other than tr, de or ru collates as English.
    QLocale locale(QLocale::English, QLocale::UnitedStates);
    if (language_code == "tr") locale = QLocale(QLocale::Turkish, QLocale::Turkey);
    else if (language_code == "de") locale = QLocale(QLocale::German, QLocale::Germany);
    else if (language_code == "ru") locale = QLocale(QLocale::Russian, QLocale::Russia);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // "Bölge 2" before "Bölge 10".
    collator.setNumericMode(true);
    return collator;
}

void sort_for_display(QStringList& names, const std::string& language_code) {
    const QCollator collator = interface_collator(language_code);
    // Names equal to the collator (letter case apart) keep a fixed order.
    std::stable_sort(names.begin(), names.end(), [&collator](const QString& a, const QString& b) {
        const int order = collator.compare(a, b);
        // Ties go to QString's code-unit comparison: "ankara" and "Ankara" are equal to the
        // collator, and "Ankara" sorts first.
        return order != 0 ? order < 0 : a < b;
    });
}

}  // namespace qx
