/*
 * Builds the summary tab's widgets once, then refills its three bar charts and the e-mail share
 * line from a ready HistorySummary on each show_summary call. The place combo stores a
 * SummaryPlace as each item's data. Changing the combo only emits place_changed, so the owner has
 * to recompute the summary for the new grouping and call show_summary again. Bar labels come from
 * the language manager. Fixed labels stand in for the grouped remainder and for empty place or
 * sector names.
 */
#include "history/widgets/history_summary_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>

#include "history/widgets/bar_chart.h"
#include "i18n/language_manager.h"

namespace qx {

namespace {

// Looks the key up with no default text, so a key missing from the translations shows as the key
// path itself; `values` fill the text's {name} placeholders.
QString tr_key(const std::string& key, const NamedValues& values = {}) {
    return get_language_manager().get(key, std::nullopt, values);
}

// Turns summary bars into chart bars one for one, in the same order. The bar marked other takes
// the shared remainder label whatever its own label holds. An empty label becomes the unknown
// label, so every bar has a caption. Counts pass through unchanged as qint64.
std::vector<BarChart::Bar> chart_bars(const std::vector<SummaryBar>& bars) {
    std::vector<BarChart::Bar> out;
    out.reserve(bars.size());
    for (const SummaryBar& bar : bars) {
        QString label = QString::fromStdString(bar.label);
        if (bar.other) {
            label = tr_key("data_history.summary_other");
        } else if (label.isEmpty()) {
            label = tr_key("data_history.summary_unknown");
        }
        out.push_back({label, static_cast<qint64>(bar.count)});
    }
    return out;
}

}  // namespace

// Lays out a top row (caption, place combo, e-mail share label) above a scroll area. The scroll
// area holds the e-mail chart, and below it the places and sectors charts side by side.
HistorySummaryView::HistorySummaryView(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    auto* caption = new QLabel(tr_key("data_history.summary_group_by") + QStringLiteral(":"), this);
    place_combo = new QComboBox(this);
    place_combo->setObjectName(QStringLiteral("summary_place_combo"));
    // Each item stores its SummaryPlace as an int, which place() casts back. Province, the first
    // item added, is current until the operator picks another.
    place_combo->addItem(tr_key("data_history.summary_by_province"), int(SummaryPlace::Province));
    place_combo->addItem(tr_key("data_history.summary_by_district"), int(SummaryPlace::District));
    email_label = new QLabel(this);
    email_label->setObjectName(QStringLiteral("summary_email_label"));
    top->addWidget(caption);
    top->addWidget(place_combo);
    top->addSpacing(20);
    top->addWidget(email_label);
    top->addStretch(1);
    outer->addLayout(top);

    // The charts' holder is created without a parent; setWidget hands it to the scroll area, and
    // widget-resizable lets it follow the area's size.
    auto* content = new QWidget();
    auto* charts = new QVBoxLayout(content);
    email_chart = new BarChart(content);
    email_chart->setObjectName(QStringLiteral("summary_email_chart"));
    email_chart->set_title(tr_key("data_history.summary_email_title"));
    email_chart->set_bar_color(QColor(0x27, 0xAE, 0x60));
    auto* columns = new QHBoxLayout();
    places_chart = new BarChart(content);
    places_chart->setObjectName(QStringLiteral("summary_places_chart"));
    places_chart->set_title(tr_key("data_history.summary_places_title"));
    sectors_chart = new BarChart(content);
    sectors_chart->setObjectName(QStringLiteral("summary_sectors_chart"));
    sectors_chart->set_title(tr_key("data_history.summary_sectors_title"));
    sectors_chart->set_bar_color(QColor(0xE6, 0x7E, 0x22));
    // A stretch of 1 each splits the row evenly between the two charts, and top alignment keeps
    // the shorter chart from filling the row's height.
    columns->addWidget(places_chart, 1, Qt::AlignTop);
    columns->addWidget(sectors_chart, 1, Qt::AlignTop);
    charts->addWidget(email_chart);
    charts->addLayout(columns);
    charts->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // Only a signal is sent: the view holds no history data of its own to regroup.
    connect(place_combo, &QComboBox::currentIndexChanged, this, [this] { emit place_changed(); });
}

SummaryPlace HistorySummaryView::place() const {
    return static_cast<SummaryPlace>(place_combo->currentData().toInt());
}

// Refills every chart and the share line from one summary. The e-mail chart always gets a found
// bar and a made-up bar, an unrecorded bar only when that count is above zero, and a without-email
// bar last.
void HistorySummaryView::show_summary(const HistorySummary& summary) {
    // The default locale formats the percentage with one decimal and its own separator, e.g. 12.5
    // or 12,5.
    const QLocale locale;
    // Made-up addresses are no finds: the share counts only what the websites showed.
    QString share = tr_key("data_history.summary_email_share",
                           {{"found", static_cast<long long>(summary.found_email)},
                            {"total", static_cast<long long>(summary.total)},
                            {"percent", locale.toString(summary.found_email_percent(), 'f', 1)},
                            {"made_up", static_cast<long long>(summary.made_up_email)}});
    // Found in the chart's green, made up in amber, of unknown origin in blue, none in grey: bars
    // that read apart.
    std::vector<BarChart::Bar> bars{
        {tr_key("data_history.summary_found_email"), static_cast<qint64>(summary.found_email)},
        {tr_key("data_history.summary_made_up_email"), static_cast<qint64>(summary.made_up_email), QColor(0xF3, 0x9C, 0x12)}};
    // At a count of 0 neither the extra clause of the share line nor the third bar appears, so the
    // chart keeps three bars.
    if (summary.unrecorded_email() > 0) {
        share += QStringLiteral(", ") + tr_key("data_history.summary_unrecorded_share",
                                               {{"count", static_cast<long long>(summary.unrecorded_email())}});
        bars.push_back({tr_key("data_history.summary_unrecorded_email"), static_cast<qint64>(summary.unrecorded_email()),
                        QColor(0x34, 0x98, 0xDB)});
    }
    // Rows without any e-mail are the total less those with one, e.g. total 10 and with_email 6
    // give a bar of 4.
    bars.push_back({tr_key("data_history.summary_without_email"), static_cast<qint64>(summary.total - summary.with_email),
                    QColor(0x95, 0xA5, 0xA6)});
    email_label->setText(share);
    email_chart->set_bars(bars);
    places_chart->set_bars(chart_bars(summary.places));
    sectors_chart->set_bars(chart_bars(summary.sectors));
}

}  // namespace qx
