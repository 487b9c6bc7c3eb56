/*
 * Keeps the selection panel's province and district lists in step with the operator's choice.
 * show_provinces sorts the names, puts the all-provinces entry first and chooses the panel's
 * current province; choose records the wanted province and starts a district read through the
 * single BackgroundTask. When a read's continuation runs, its rows are shown only if the choice
 * has not changed meanwhile; otherwise a new read starts for the latest choice. show_districts
 * sorts the rows with the interface language's collation, selects every district for the
 * all-provinces entry and writes the log lines.
 */
#include "app/widgets/location_lists.h"

#include <algorithm>

#include "app/reference_data.h"
#include "app/widgets/selection_panel.h"
#include "common/background_task.h"
#include "common/text.h"
#include "i18n/collation.h"
#include "i18n/language_manager.h"

namespace qx {
namespace {

using DistrictRow = std::pair<std::string, std::string>;

// The rows in the interface language's alphabetical order: by province, then by district.
std::vector<DistrictRow> in_display_order(std::vector<DistrictRow> rows, const std::string& language) {
    // The collator follows the interface language, so names sort as that language orders them
    // rather than by byte order.
    const QCollator collator = interface_collator(language);
    const auto compare = [&collator](const std::string& a, const std::string& b) {
        return collator.compare(QString::fromStdString(a), QString::fromStdString(b));
    };
    // stable_sort keeps rows equal on both names in the order they were read.
    std::stable_sort(rows.begin(), rows.end(), [&compare](const DistrictRow& a, const DistrictRow& b) {
        const int province = compare(a.first, b.first);
        return province != 0 ? province < 0 : compare(a.second, b.second) < 0;
    });
    return rows;
}

}  // namespace

LocationLists::LocationLists(std::shared_ptr<Store> store, SelectionPanel& panel, const LanguageManager& texts,
                             LogCallback log, QString all_provinces, QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      panel_(panel),
      texts_(texts),
      log_(std::move(log)),
      all_provinces_(std::move(all_provinces)),
      district_job_(new BackgroundTask(this)) {}

void LocationLists::show_provinces(const std::vector<ProvinceRecord>& provinces) {
    provinces_ = provinces;
    QStringList names;
    for (const auto& p : provinces_) names << QString::fromStdString(p.name);
    sort_for_display(names, texts_.get_current_language());
    // The all-provinces entry stays first, ahead of the sorted names.
    panel_.show_provinces(QStringList{all_provinces_} + names, 1);
    // Said after the first province's districts, as the log has always read.
    provinces_line_pending_ = true;
    // Reads back whichever province the panel now shows rather than assuming one.
    choose(panel_.province());
}

void LocationLists::choose(const QString& province) {
    panel_.clear_district_list();
    wanted_province_ = province;
    request_districts();
}

bool LocationLists::busy() const { return district_job_->busy(); }

void LocationLists::request_districts() {
    // One read at a time; the one under way asks again for the latest choice when it ends.
    if (district_job_->busy()) return;
    const QString province = wanted_province_;
    const bool all = province == all_provinces_;
    // The worker gets copies of the province, the flag and the province list and shares the store
    // by pointer, so it reads no members; only the returned continuation uses this.
    district_job_->run([this, store = store_, province, all,
                        provinces = provinces_](TaskControl&) -> BackgroundTask::Continuation {
        auto rows = std::make_shared<DistrictRows>(read_district_rows(*store, to_std(province), all, provinces));
        return [this, province, all, rows] {
            // For example, choosing A and then B while A is read drops A's rows and reads B, so
            // only B's districts appear.
            if (province != wanted_province_) return request_districts();
            show_districts(province, all, rows->found, rows->rows);
        };
    });
}

void LocationLists::show_districts(const QString& province, bool all, bool found,
                                   const std::vector<std::pair<std::string, std::string>>& rows) {
    panel_.show_district_rows(in_display_order(rows, texts_.get_current_language()), all);
    const int count = static_cast<int>(rows.size());
    // For the all-provinces entry every district is selected and three warnings are logged; found
    // counts only for a single province, and a single province with found false logs nothing.
    if (all) {
        panel_.select_all_districts();
        say(texts_.get("log_messages.all_provinces_selected", std::nullopt, {{"count", count}}), LogLevel::Warning);
        say(texts_.get("log_messages.all_districts_auto", std::nullopt, {{"count", count}}), LogLevel::Warning);
        say(texts_.get("log_messages.warning_long_process"), LogLevel::Warning);
    } else if (found) {
        say(texts_.get("log_messages.loaded_districts", std::nullopt, {{"count", count}, {"province", province}}),
            LogLevel::Info);
    }
    // The province count is logged once, after the first district list shown since show_provinces.
    if (provinces_line_pending_) {
        provinces_line_pending_ = false;
        say(texts_.get("log_messages.loaded_provinces", std::nullopt, {{"count", static_cast<int>(provinces_.size())}}),
            LogLevel::Info);
    }
}

}  // namespace qx
