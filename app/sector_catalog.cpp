/*
 * Builds the sector list shown to the operator: the current language's sector file plus the
 * operator's own sectors from the settings, sorted in that language's display order. Callers keep
 * the list that of_language returns and pass it back to matching, add and remove, which change
 * both that list and the settings.
 */
#include "app/sector_catalog.h"

#include "common/text.h"
#include "i18n/collation.h"
#include "i18n/language_manager.h"
#include "settings/settings_manager.h"

namespace qx {

SectorCatalog::SectorCatalog(SettingsManager& settings, const LanguageManager& language)
    : settings_(settings), language_(language) {}

QStringList SectorCatalog::of_language() const {
    QStringList sectors = language_.load_sectors();
    // An own sector that matches a file sector exactly, case included, is not added, so it is
    // listed once.
    for (const auto& own : settings_.get_custom_sectors(language_.get_current_language())) {
        const QString sector = QString::fromStdString(own);
        if (!sectors.contains(sector, Qt::CaseSensitive)) sectors << sector;
    }
    sort_for_display(sectors, language_.get_current_language());
    return sectors;
}

QStringList SectorCatalog::matching(const QStringList& all, const QString& search) {
    const QString folded = fold_for_search(search);
    QStringList shown;
    for (const QString& sector : all) {
        if (fold_for_search(sector).contains(folded)) shown << sector;
    }
    return shown;
}

bool SectorCatalog::add(QStringList& all, const QString& sector) const {
    // A duplicate leaves both the list and the settings untouched.
    if (all.contains(sector, Qt::CaseSensitive)) return false;
    all.append(sector);
    sort_for_display(all, language_.get_current_language());
    settings_.add_custom_sector(language_.get_current_language(), to_std(sector));
    return true;
}

void SectorCatalog::remove(QStringList& all, const QString& sector) const {
    // The settings entry is removed even when `sector` was not in `all`.
    all.removeOne(sector);
    settings_.remove_custom_sector(language_.get_current_language(), to_std(sector));
}

}  // namespace qx
