#pragma once
// The mini screen: a small always-on-top window near the bottom-right corner of the screen that
// stands in for the minimised main window. It shows where the run is, whether it runs, how many
// listings were stored and a pulsing indicator, and asks for the main window back (restore button,
// a double click anywhere, or its close box). A view only: it reads the run state through a
// function and changes nothing. UI thread only; its timers end with it.
#include <functional>

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>

#include "common/widgets/colors.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

#include "common/run_counters.h"

namespace qx {

// What the mini screen shows, read anew at every refresh and pulse step.
struct MiniScreenState {
    QString current_district;  // empty: "Turkey / Ready"
    bool is_running = false;
    bool is_paused = false;
    RunCounters counters;
    std::int64_t waiting = 0;  // listings in the outbox, waiting for the database server
};

// The 20 x 20 canvas with the indicator circle.
class PulseCanvas : public QWidget {
public:
    explicit PulseCanvas(const QColor& background, QWidget* parent = nullptr);
    void set_circle(const QRect& box, const QColor& color);
    QRect circle_box() const { return box_; }
    QColor circle_color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor background_;
    QRect box_{5, 5, 10, 10};  // (5,5) to (15,15)
    QColor color_;
};

class MiniScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int PULSE_MS = 50;
    static constexpr int REFRESH_MS = 1000;

    MiniScreen(const ColorRecord& colors, QString restore_style_sheet, std::function<MiniScreenState()> state,
               QWidget* parent = nullptr);

    // One step of each timer (the timers call them; tests may too).
    void animate_mini_pulse();
    void update_mini_stats();
    // The worker's post when it begins a district.
    void set_location(const QString& current_district);

    // Diameter of the indicator at a time in seconds: 10 x (0.8 + 0.4 x (sin(2t) + 1) / 2), whole pixels.
    static int pulse_size(double seconds);
    bool bar_moving() const;

    PulseCanvas* mini_canvas = nullptr;
    QLabel* title_label = nullptr;
    QLabel* mini_location_label = nullptr;
    QLabel* mini_status_label = nullptr;
    QLabel* mini_collected_label = nullptr;
    QProgressBar* mini_progress_bar = nullptr;
    QPushButton* restore_button = nullptr;

signals:
    // The restore button, a double click, or the close box.
    void restore_requested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void set_bar_moving(bool moving);

    ColorRecord colors_;
    std::function<MiniScreenState()> state_;
    QTimer* pulse_timer_ = nullptr;
    QTimer* refresh_timer_ = nullptr;
};

// Shows `window` again in its normal state, centred on its screen, raised and focused (the way back
// from the mini screen).
void restore_centred(QWidget* window);

}  // namespace qx
