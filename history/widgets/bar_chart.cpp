#include "history/widgets/bar_chart.h"

#include <algorithm>

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>

namespace qx {

namespace {
constexpr int kMargin = 8;
constexpr int kGap = 6;
}  // namespace

BarChart::BarChart(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void BarChart::set_title(const QString& title) {
    title_ = title;
    updateGeometry();
    update();
}

void BarChart::set_bars(std::vector<Bar> bars) {
    bars_ = std::move(bars);
    updateGeometry();
    update();
}

void BarChart::set_bar_color(const QColor& color) {
    bar_color_ = color;
    update();
}

int BarChart::row_height() const { return fontMetrics().height() + 6; }

int BarChart::widest_value() const {
    const QLocale locale;
    int widest = 0;
    for (const Bar& bar : bars_) widest = std::max(widest, fontMetrics().horizontalAdvance(locale.toString(bar.value)));
    return widest;
}

int BarChart::label_width() const {
    const int area = width() - 2 * kMargin;
    int widest = 0;
    for (const Bar& bar : bars_) widest = std::max(widest, fontMetrics().horizontalAdvance(bar.label));
    // Labels get the room they need as long as the bars keep a fifth of the width; only then are
    // they elided. One pixel more than measured: eliding rounds differently from the measure.
    return std::min(widest + 1, std::max(0, area - widest_value() - 2 * kGap - area / 5));
}

QSize BarChart::sizeHint() const {
    const int rows = std::max<int>(1, int(bars_.size()));
    return {360, 2 * kMargin + fontMetrics().height() + kGap + rows * row_height()};
}

QSize BarChart::minimumSizeHint() const { return {200, sizeHint().height()}; }

void BarChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QRect area = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    const QFontMetrics metrics = fontMetrics();
    const QLocale locale;

    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(area.left(), area.top(), area.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     title_);
    painter.setFont(font());
    if (bars_.empty()) return;

    qint64 largest = 1;
    for (const Bar& bar : bars_) largest = std::max(largest, bar.value);
    const int label_width = this->label_width();
    const int value_width = widest_value();
    const int bar_left = area.left() + label_width + kGap;
    const int bar_span = std::max(1, area.right() - value_width - kGap - bar_left);
    const int height = row_height();
    int y = area.top() + metrics.height() + kGap;
    for (const Bar& bar : bars_) {
        const QRect label_box(area.left(), y, label_width, height);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(label_box, Qt::AlignRight | Qt::AlignVCenter,
                         metrics.elidedText(bar.label, Qt::ElideRight, label_width));
        const int length = bar.value > 0 ? std::max(1, int(double(bar_span) * double(bar.value) / double(largest))) : 0;
        painter.fillRect(QRect(bar_left, y + 2, length, height - 4), color_of(bar));
        painter.drawText(QRect(bar_left + length + kGap, y, value_width + kGap, height), Qt::AlignLeft | Qt::AlignVCenter,
                         locale.toString(bar.value));
        y += height;
    }
}

}  // namespace qx
