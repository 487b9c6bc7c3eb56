#pragma once
// The sectors the operator chooses from: the current language's sector file with the operator's
// own sectors added, in the language's display order. Own sectors are kept in the settings, per
// language, so a sector added in Turkish does not show in the German list.
#include <QString>
#include <QStringList>

namespace qx {

class LanguageManager;
class SettingsManager;

class SectorCatalog {
public:
    SectorCatalog(SettingsManager& settings, const LanguageManager& language);

    QStringList of_language() const;
    // The sectors of `all` that contain `search`, letter case ignored (the Turkish dotted İ included).
    static QStringList matching(const QStringList& all, const QString& search);
    // Adds `sector` to `all` (in display order) and to the settings; false when it is there already.
    bool add(QStringList& all, const QString& sector) const;
    void remove(QStringList& all, const QString& sector) const;

private:
    SettingsManager& settings_;
    const LanguageManager& language_;
};

}  // namespace qx
