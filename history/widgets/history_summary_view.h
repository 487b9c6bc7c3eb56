#pragma once
// The history window's summary tab: listings per province or district, per sector, and the share
// with an e-mail, for the rows the filters keep. The figures come from summarize_history; this only
// shows them.
#include <QWidget>

#include "history/history_summary.h"

class QComboBox;
class QLabel;

namespace qx {

class BarChart;

class HistorySummaryView : public QWidget {
    Q_OBJECT
public:
    explicit HistorySummaryView(QWidget* parent = nullptr);

    SummaryPlace place() const;
    void show_summary(const HistorySummary& summary);

    QComboBox* place_combo = nullptr;
    QLabel* email_label = nullptr;
    BarChart* places_chart = nullptr;
    BarChart* sectors_chart = nullptr;
    BarChart* email_chart = nullptr;

signals:
    void place_changed();
};

}  // namespace qx
