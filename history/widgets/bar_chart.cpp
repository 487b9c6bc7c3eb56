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
    int label_width = 0, value_width = 0;
    for (const Bar& bar : bars_) {
        largest = std::max(largest, bar.value);
        label_width = std::max(label_width, metrics.horizontalAdvance(bar.label));
        value_width = std::max(value_width, metrics.horizontalAdvance(locale.toString(bar.value)));
    }
    // Labels take at most two fifths of the width; longer ones are elided.
    label_width = std::min(label_width, area.width() * 2 / 5);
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
        painter.fillRect(QRect(bar_left, y + 2, length, height - 4), bar_color_);
        painter.drawText(QRect(bar_left + length + kGap, y, value_width + kGap, height), Qt::AlignLeft | Qt::AlignVCenter,
                         locale.toString(bar.value));
        y += height;
    }
}

}  // namespace qx
