#pragma once
// A small horizontal bar chart drawn with QPainter: a title, then one row per bar with its label,
// the bar scaled to the largest value, and the value. Ours rather than Qt Charts, whose Debian
// build is GPL-3 only and would bind the whole program's licence.
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

namespace qx {

class BarChart : public QWidget {
    Q_OBJECT
public:
    struct Bar {
        QString label;
        qint64 value = 0;
        QColor color = {};  // invalid: the chart's bar colour
        bool operator==(const Bar&) const = default;
    };

    explicit BarChart(QWidget* parent = nullptr);

    void set_title(const QString& title);
    const QString& title() const { return title_; }
    void set_bars(std::vector<Bar> bars);
    const std::vector<Bar>& bars() const { return bars_; }
    void set_bar_color(const QColor& color);
    // The colour a bar is drawn in.
    QColor color_of(const Bar& bar) const { return bar.color.isValid() ? bar.color : bar_color_; }
    // The width the labels are drawn in at the chart's present width.
    int label_width() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int row_height() const;
    int widest_value() const;

    QString title_;
    std::vector<Bar> bars_;
    QColor bar_color_{0x34, 0x98, 0xDB};
};

}  // namespace qx
