/*
 * Builds the statistics group: six cards in one grid row, each a framed grey caption over a large
 * coloured value, then a progress line and a 0 to 100 bar. show_counters writes the counters into
 * the cards, show_district fills the current-district card, and set_progress moves the bar.
 * retranslate sets the captions and resets the progress line, so the card values survive a
 * language switch. The filtered and delivered cards start hidden and appear only through
 * show_counters or show_filter.
 */
#include "app/widgets/statistics_panel.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "common/widgets/styles.h"
#include "i18n/language_manager.h"

namespace qx {

// The card captions stay empty until retranslate sets them. The values start at "0", or "-" for
// the district card.
StatisticsPanel::StatisticsPanel(const ColorRecord& colors, QWidget* parent) : QGroupBox("Statistics", parent) {
    setObjectName("stats_frame");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    auto* cards = new QGridLayout;
    cards->setHorizontalSpacing(5);
    collected_ = add_card(cards, 0, "total_collected", colors.secondary, "0");
    saved_ = add_card(cards, 1, "total_saved_to_db", colors.success, "0");
    duplicates_ = add_card(cards, 2, "duplicates_skipped", colors.warning, "0");
    district_ = add_card(cards, 3, "current_district", colors.dark, "-");
    // Only while a filter is on (see show_filter).
    filtered_ = add_card(cards, 4, "filtered", colors.warning, "0");
    filtered_.frame->hide();
    // Apart from the saves: only a MongoDB run whose server was away has any.
    delivered_ = add_card(cards, 5, "delivered_from_outbox", colors.success, "0");
    delivered_.frame->hide();
    column->addLayout(cards);

    progress_label_ = new QLabel("Ready to start");
    progress_label_->setObjectName("progress_label");
    progress_label_->setFont(ui_font("Arial", 9));
    progress_bar_ = new QProgressBar;
    progress_bar_->setObjectName("progress_bar");
    progress_bar_->setRange(0, 100);
    progress_bar_->setValue(0);
    progress_bar_->setTextVisible(false);
    progress_bar_->setMinimumWidth(400);
    column->addWidget(progress_label_);
    column->addWidget(progress_bar_);
}

// The frame is parented to the panel, and its caption and value labels are parented to it through
// its layout. Each card's column gets stretch 1, so the cards share the row's width evenly.
StatisticsPanel::Card StatisticsPanel::add_card(QGridLayout* row, int column, const char* name, const QString& color,
                                                const QString& value) {
    auto* card = new QFrame(this);
    card->setFrameShape(QFrame::StyledPanel);
    card->setFrameShadow(QFrame::Raised);
    card->setLineWidth(1);
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(8, 6, 8, 6);
    box->setSpacing(2);
    Card made;
    made.frame = card;
    made.caption = new QLabel;
    made.caption->setObjectName(QStringLiteral("stat_label_%1").arg(QLatin1String(name)));
    made.caption->setFont(ui_font("Arial", 8));
    made.caption->setStyleSheet("color: grey;");
    made.value = new QLabel(value);
    made.value->setObjectName(QStringLiteral("stat_%1").arg(QLatin1String(name)));
    made.value->setFont(ui_font("Arial", 14, true));
    made.value->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    box->addWidget(made.caption);
    box->addWidget(made.value);
    row->addWidget(card, 0, column);
    row->setColumnStretch(column, 1);
    return made;
}

// The filtered card is only ever shown here, never hidden. Once a filtered listing is counted, the
// card stays until show_filter hides it with the filter off and the value back at "0". The
// delivered card follows its count both ways.
void StatisticsPanel::show_counters(const RunCounters& counters) {
    collected_.value->setText(QString::number(counters.total_collected));
    saved_.value->setText(QString::number(counters.total_saved_to_db));
    duplicates_.value->setText(QString::number(counters.duplicates_skipped));
    filtered_.value->setText(QString::number(counters.filtered));
    if (counters.filtered > 0) filtered_.frame->show();
    delivered_.value->setText(QString::number(counters.delivered_from_outbox));
    delivered_.frame->setVisible(counters.delivered_from_outbox > 0);
}

// For example, show_district("X", 3, 12) shows "X (3/12)". The index is written as passed, with
// nothing added to it.
void StatisticsPanel::show_district(const QString& row, qint64 index, qint64 count) {
    district_.value->setText(QStringLiteral("%1 (%2/%3)").arg(row).arg(index).arg(count));
}

void StatisticsPanel::show_filter(bool on) {
    // A run that has filtered keeps its count in view after the filter is turned off.
    filtered_.frame->setVisible(on || filtered_.value->text() != QLatin1String("0"));
}

// QProgressBar ignores a value outside 0 to 100 and keeps its previous value.
void StatisticsPanel::set_progress(int percent) { progress_bar_->setValue(percent); }

void StatisticsPanel::retranslate(const LanguageManager& texts) {
    setTitle(texts.get("main_window.stats_title"));
    collected_.caption->setText(texts.get("main_window.stats_total_collected"));
    saved_.caption->setText(texts.get("main_window.stats_saved_to_db"));
    duplicates_.caption->setText(texts.get("main_window.stats_duplicates_skipped"));
    district_.caption->setText(texts.get("main_window.stats_current_district"));
    filtered_.caption->setText(texts.get("main_window.stats_filtered"));
    delivered_.caption->setText(texts.get("main_window.stats_delivered_from_outbox"));
    // This replaces whatever progress message was showing with the idle text.
    progress_label_->setText(texts.get("main_window.status_idle"));
}

}  // namespace qx
