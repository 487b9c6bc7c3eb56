#pragma once
// Fills the selection panel's province and district lists from the reference data. The districts
// are read off the UI thread, one read at a time; a choice made meanwhile is read when it ends, so
// the list always ends on the latest choice. UI thread only.
#include <memory>
#include <vector>

#include <QObject>
#include <QString>

#include "common/log_level.h"
#include "store/store.h"

namespace qx {

class BackgroundTask;
class LanguageManager;
class SelectionPanel;

class LocationLists : public QObject {
    Q_OBJECT
public:
    // `all_provinces` is the province list's first entry: every district of every province.
    LocationLists(std::shared_ptr<Store> store, SelectionPanel& panel, const LanguageManager& texts,
                  LogCallback log, QString all_provinces, QObject* parent = nullptr);

    // The provinces after the entry for all of them; the first province is chosen.
    void show_provinces(const std::vector<ProvinceRecord>& provinces);
    // Empties the district list and reads the province's districts.
    void choose(const QString& province);
    bool busy() const;

private:
    void request_districts();
    void show_districts(const QString& province, bool all, bool found,
                        const std::vector<std::pair<std::string, std::string>>& rows);
    void say(const QString& text, LogLevel level) const { log_(text.toStdString(), level); }

    std::shared_ptr<Store> store_;
    SelectionPanel& panel_;
    const LanguageManager& texts_;
    LogCallback log_;
    const QString all_provinces_;
    std::vector<ProvinceRecord> provinces_;
    QString wanted_province_;  // the province list's latest choice
    bool provinces_line_pending_ = false;
    BackgroundTask* district_job_;  // a child: its work is stopped and waited for when it goes
};

}  // namespace qx
