/*
 * Builds the mini screen window and the small canvas that draws its pulsing circle. The
 * constructor lays out the labels, the bar and the restore button, routes every child's double
 * click to restore_requested, takes one reading from the state function, then starts two timers.
 * The 50 ms timer resizes and recolours the circle through PulseCanvas::set_circle. The 1000 ms
 * timer rewrites the three text lines and stops the bar once a run has ended. Each timer step
 * calls the state function anew, and a throw from it stops only that step's timer. restore_centred
 * is the way back to the main window.
 */
#include "app/widgets/mini_screen.h"

#include <cmath>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "common/widgets/styles.h"

namespace qx {

// --- indicator canvas ---------------------------------------------------------------------------

PulseCanvas::PulseCanvas(const QColor& background, QWidget* parent) : QWidget(parent), background_(background) {
    // Fixed at 20 x 20 so that circles centred on (10, 10) by animate_mini_pulse always fit
    // inside.
    setFixedSize(20, 20);
    setFocusPolicy(Qt::NoFocus);
}

void PulseCanvas::set_circle(const QRect& box, const QColor& color) {
    // Skips the repaint when nothing changed. The diameter moves in whole pixels, so many 50 ms
    // steps end here.
    if (box == box_ && color == color_) return;
    box_ = box;
    color_ = color;
    update();
}

void PulseCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The whole rectangle is filled first, so the circle of the previous step never shows through.
    painter.fillRect(rect(), background_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(box_);
}

// --- the window ---------------------------------------------------------------------------------

MiniScreen::MiniScreen(const ColorRecord& colors, QString restore_style_sheet, std::function<MiniScreenState()> state,
                       QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), colors_(colors), state_(std::move(state)) {
    // A close never deletes this widget, and closeEvent ignores it anyway. The main window removes
    // it with deleteLater.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle("Quarrix - Active");
    setFixedSize(380, 220);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Leaves a 20 x 40 pixel margin beyond the 380 x 220 window, measured from the full screen
        // geometry. On a 1920 x 1080 screen at (0, 0) the window goes to (1520, 820). Without a
        // primary screen it stays where it is.
        move(area.x() + area.width() - 400, area.y() + area.height() - 260);
    }
    setStyleSheet(restore_style_sheet);

    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(15, 15, 15, 15);
    frame->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    // Filled with the window's palette colour so the canvas blends into the window.
    mini_canvas = new PulseCanvas(palette().color(QPalette::Window), this);
    mini_canvas->set_circle(QRect(5, 5, 10, 10), QColor(colors_.success));
    title_label = new QLabel("Quarrix - Active");
    title_label->setFont(ui_font("Arial", 12, true));
    title_label->setStyleSheet(QStringLiteral("color: %1;").arg(colors_.primary));
    header->addWidget(mini_canvas);
    header->addWidget(title_label);
    header->addStretch(1);
    frame->addLayout(header);
    frame->addSpacing(10);

    mini_location_label = new QLabel;
    mini_location_label->setFont(ui_font("Arial", 9, true));
    mini_location_label->setStyleSheet(QStringLiteral("color: %1;").arg(colors_.primary));
    mini_status_label = new QLabel;
    mini_status_label->setFont(ui_font("Arial", 9));
    mini_collected_label = new QLabel;
    mini_collected_label->setFont(ui_font("Arial", 10));
    mini_collected_label->setStyleSheet(QStringLiteral("color: %1;").arg(colors_.success));
    frame->addSpacing(3);
    frame->addWidget(mini_location_label);
    frame->addSpacing(6);
    frame->addWidget(mini_status_label);
    frame->addSpacing(8);
    frame->addWidget(mini_collected_label);
    frame->addSpacing(10);

    mini_progress_bar = new QProgressBar;
    mini_progress_bar->setFixedWidth(250);
    mini_progress_bar->setTextVisible(false);
    frame->addWidget(mini_progress_bar);
    frame->addSpacing(15);

    restore_button = new QPushButton(QStringLiteral("↑ Restore Window"));
    apply_button_style(restore_button, ButtonStyle::Primary, 18);
    frame->addWidget(restore_button, 0, Qt::AlignLeft);
    frame->addStretch(1);
    connect(restore_button, &QPushButton::clicked, this, &MiniScreen::restore_requested);

    // A double click anywhere: the children hand theirs up through the filter.
    for (QWidget* child : findChildren<QWidget*>()) {
        // The restore button is left out so that its clicks still reach clicked. Only children
        // that exist at this point get the filter.
        if (child != restore_button) child->installEventFilter(this);
    }

    // The three lines at once; the bar moves from the start when a run is active.
    const MiniScreenState now = state_ ? state_() : MiniScreenState{};
    // This is the only place the bar starts moving. If a run begins while this window is open, the
    // bar stays still.
    set_bar_moving(now.is_running);
    update_mini_stats();
    // One pulse step before the timer starts, so the circle has its size and colour at once.
    animate_mini_pulse();

    // Both timers are children of this window and go with it.
    pulse_timer_ = new QTimer(this);
    pulse_timer_->setInterval(PULSE_MS);
    connect(pulse_timer_, &QTimer::timeout, this, &MiniScreen::animate_mini_pulse);
    pulse_timer_->start();
    refresh_timer_ = new QTimer(this);
    refresh_timer_->setInterval(REFRESH_MS);
    connect(refresh_timer_, &QTimer::timeout, this, &MiniScreen::update_mini_stats);
    refresh_timer_->start();
}

// At t = 0, sin is 0 and scale is 0.8 + 0.4 × 0.5 = 1.0, so the diameter is 10. The extremes are
// 12 and 8, and the cycle lasts π seconds.
int MiniScreen::pulse_size(double seconds) {
    const double t = seconds * 2;
    const double scale = 0.8 + 0.4 * (std::sin(t) + 1) / 2;
    return static_cast<int>(10 * scale);
}

void MiniScreen::animate_mini_pulse() {
    try {
        const MiniScreenState now = state_ ? state_() : MiniScreenState{};
        const double seconds = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        // Integer halving: diameters 8 to 12 give h from 4 to 6. The boxes are therefore 8, 10 or
        // 12 pixels wide, all centred on (10, 10).
        const int h = pulse_size(seconds) / 2;
        // Paused is tested before running, so a paused run shows the warning colour. Idle shows
        // the secondary colour.
        const QString color = now.is_paused ? colors_.warning : now.is_running ? colors_.success : colors_.secondary;
        // Bounding box (10 - h, 10 - h) to (10 + h, 10 + h).
        mini_canvas->set_circle(QRect(10 - h, 10 - h, 2 * h, 2 * h), QColor(color));
    } catch (...) {
        // The circle keeps its last size and colour; the refresh timer goes on.
        pulse_timer_->stop();
    }
}

void MiniScreen::update_mini_stats() {
    try {
        const MiniScreenState now = state_ ? state_() : MiniScreenState{};
        set_location(now.current_district);
        mini_status_label->setText(QStringLiteral("Status: %1").arg(now.is_running ? "Scraping..." : "Ready"));
        QString collected = QStringLiteral("Total Collected: %1").arg(now.counters.total_collected);
        // The waiting part appears only for a positive count. A total of 120 with 5 waiting reads
        // "Total Collected: 120 (5 waiting)".
        if (now.waiting > 0) collected += QStringLiteral(" (%1 waiting)").arg(now.waiting);
        mini_collected_label->setText(collected);
        // A bar that moved stops once the run has ended; a still one never starts here.
        if (!now.is_running) set_bar_moving(false);
    } catch (...) {
        // The text lines keep their last values; the pulse goes on.
        refresh_timer_->stop();
    }
}

void MiniScreen::set_location(const QString& current_district) {
    const QString location = current_district.isEmpty() ? QStringLiteral("Turkey / Ready") : current_district;
    mini_location_label->setText(QStringLiteral("Location: %1").arg(location));
}

void MiniScreen::set_bar_moving(bool moving) {
    if (moving) {
        // An indeterminate bar: the style animates it.
        mini_progress_bar->setRange(0, 0);
    } else {
        // A 0..100 range with value 0 shows an empty, still bar. This range is what bar_moving
        // reads as "not moving".
        mini_progress_bar->setRange(0, 100);
        mini_progress_bar->setValue(0);
    }
}

// The state is read back from the range that set_bar_moving chose; no separate flag is kept.
bool MiniScreen::bar_moving() const { return mini_progress_bar->minimum() == 0 && mini_progress_bar->maximum() == 0; }

void MiniScreen::closeEvent(QCloseEvent* event) {
    // The close box brings the main window back; the main window then destroys this one.
    event->ignore();
    emit restore_requested();
}

void MiniScreen::mouseDoubleClickEvent(QMouseEvent* event) {
    // The base handler runs first, then the request goes out.
    QWidget::mouseDoubleClickEvent(event);
    emit restore_requested();
}

bool MiniScreen::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        emit restore_requested();
        // Returning true stops the child from handling the double click itself. Other events go to
        // the base filter.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

namespace {
// Division rounded down, also for a screen smaller than the window.
int floor_half(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }
}  // namespace

// Shows the window normally, then processes pending events other than user input so the window has
// its restored size before it is centred.
void restore_centred(QWidget* window) {
    window->showNormal();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Uses the window's own screen, falling back to the primary one. With neither, the window is
    // not moved.
    if (const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Centres by halving the spare room, rounded down. A 1200 x 728 window on a 1366 x 728
        // screen at (0, 0) goes to (83, 0). A window 1400 wide gets floor_half(-34) = -17, so the
        // overflow is shared by both sides.
        window->move(area.x() + floor_half(area.width() - window->width()),
                     area.y() + floor_half(area.height() - window->height()));
    }
    // Raised, activated and focused so it comes above other windows and takes the keyboard.
    window->raise();
    window->activateWindow();
    window->setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace qx
