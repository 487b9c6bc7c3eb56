#pragma once
// The statistics of the main window: the counter cards (collected, saved, duplicates, the current
// district, filtered; listings delivered from the outbox only when there are any), the progress
// line and the progress bar. Shows a `RunCounters`; UI thread only.
#include <QGroupBox>
#include <QString>

#include "common/run_counters.h"
#include "common/widgets/colors.h"

class QGridLayout;
class QLabel;
class QProgressBar;

namespace qx {

class LanguageManager;

class StatisticsPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit StatisticsPanel(const ColorRecord& colors, QWidget* parent = nullptr);

    void show_counters(const RunCounters& counters);
    // The "filtered" card is shown while a filter (mobile numbers only) is on.
    void show_filter(bool on);
    // "row (index/count)" in the current-district card.
    void show_district(const QString& row, qint64 index, qint64 count);
    void set_progress(int percent);
    void retranslate(const LanguageManager& texts);

private:
    struct Card {
        QWidget* frame = nullptr;
        QLabel* caption = nullptr;
        QLabel* value = nullptr;
    };
    // A card in column `column` of `row`; its labels are named stat_<name> and stat_label_<name>.
    Card add_card(QGridLayout* row, int column, const char* name, const QString& color, const QString& value);

    Card collected_;
    Card saved_;
    Card duplicates_;
    Card district_;
    Card filtered_;
    Card delivered_;
    QLabel* progress_label_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
};

}  // namespace qx
