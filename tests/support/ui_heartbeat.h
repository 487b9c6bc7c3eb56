#pragma once
// An event-loop heartbeat: a timer every `interval_ms` that counts its beats and keeps the worst
// lateness, i.e. the longest the event loop was held up. Beats can be counted while a condition
// holds (for instance while an export runs), to show that the loop kept turning meanwhile.
#include <algorithm>
#include <functional>

#include <QElapsedTimer>
#include <QTimer>

namespace qx::test {

class UiHeartbeat {
public:
    explicit UiHeartbeat(int interval_ms = 10, std::function<bool()> counting = {})
        : interval_ms_(interval_ms), counting_(std::move(counting)) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(interval_ms_);
        QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
        clock_.start();
        timer_.start();
    }
    int beats() const { return beats_; }
    // Beats while `counting` answered true.
    int counted_beats() const { return counted_; }
    qint64 worst_lateness_ms() const { return worst_; }

private:
    void beat() {
        const qint64 now = clock_.elapsed();
        worst_ = std::max(worst_, now - last_ - interval_ms_);
        last_ = now;
        ++beats_;
        if (counting_ && counting_()) ++counted_;
    }

    int interval_ms_;
    std::function<bool()> counting_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
    int beats_ = 0;
    int counted_ = 0;
};

}  // namespace qx::test
