#pragma once
// The run as the main window knows it: START, PAUSE, RESUME and STOP, the flags and counters, the
// run's WhatsApp messages, and a signal for everything the window shows. No widgets: the window
// asks the operator, hands in what was chosen, and only shows what the signals say.
//
// Lives on the UI thread. The worker's hooks are posted to it and re-emitted there, in the order
// the worker made them, so a log line never overtakes the state change it belongs to.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "run/run_controller.h"
#include "run/local_run_queue.h"
#include "common/background_task.h"
#include "common/log_level.h"
#include "common/run_counters.h"

namespace qx {

class NotificationSender;
class RunNotifications;
class Store;
class TaskManager;
class UiChannel;

class ScrapingRun : public QObject {
    Q_OBJECT
public:
    // How runs make their engine and how long they wait. The defaults are the product's; tests
    // shorten the waits and point at their own ChromeDriver. Read at start().
    struct Options {
        ScraperTiming scraper_timing;
        std::optional<DriverManagerOptions> driver_options;  // nothing: from the configuration
        RunTiming run_timing;
        std::chrono::milliseconds exit_wait{8000};  // quitting during a run: longest wait for the worker
        // Asked at every start: the speed mode, lookups at once and mobile filter. Empty: the
        // engine's fixed waits, lookups one after another, no filter.
        std::function<RunPacing()> pacing;
    };

    // Every run keeps its units and their state in `tasks` (the task checkpoint), so that a run cut
    // short by STOP, a crash or a power cut can be resumed.
    ScrapingRun(std::shared_ptr<Store> store, std::string user_id, std::string terminal_id,
                std::shared_ptr<RunNotifications> notifications, std::shared_ptr<TaskManager> tasks,
                QObject* parent = nullptr);
    // Ends a run still going (with its browser) and the message thread.
    ~ScrapingRun() override;

    // False (nothing started) while a run or a stopping one's worker is still there. The number of
    // browsers comes from the settings.
    bool start(RunParameters params);
    // The run the checkpoint holds that was not finished, if any.
    std::optional<InterruptedRun> interrupted_run();
    // Goes on with it: completed searches are skipped, the one in progress is redone, failed ones
    // too with `retry_failed`; the counters go on from their totals.
    bool resume(const InterruptedRun& run, bool retry_failed);
    // Forgets it.
    void discard_interrupted_run();
    void pause();
    void resume();
    // The operator has confirmed: the stop message goes out, the worker ends the run at its next check.
    void stop();
    // Quitting: stop now, end the browser and ChromeDriver and every transfer, join the worker.
    void end_for_exit();
    // The same on a worker thread; `done` then runs on this object's thread (at once when no run
    // is going).
    void end_for_exit_async(std::function<void()> done);

    RunPhase phase() const { return state_->control.phase(); }
    bool running() const { return state_->is_running(); }
    bool paused() const { return state_->is_paused(); }
    // A worker exists that has not ended yet (also while it finishes after a stop).
    bool worker_active() const { return controller_->active(); }
    // A stop was requested and the worker is still finishing: START waits for it.
    bool stopping() const { return worker_active() && !running(); }

    RunState& state() { return *state_; }
    const RunState& state() const { return *state_; }
    RunController& controller() { return *controller_; }
    // "{province} / {district}" of the search under way ("" before the first).
    const QString& current_location() const { return current_location_; }
    RunNotifications& notifications() { return *notifications_; }
    // Waits until every message handed in so far has gone (tests).
    void wait_for_messages();

    Options options;

signals:
    // `at`: when the line was said (on the worker, before it was posted here).
    void log_line(const QString& message, qx::LogLevel level, const QDateTime& at);
    void counters_changed(const qx::RunCounters& counters);
    // The search moved to district `index` of `count` (from 1), shown as its row.
    void district_changed(const QString& row, qint64 index, qint64 count);
    void progress_changed(int percent);
    // The end-of-run block was shown.
    void completed();
    void location_changed(const QString& location);
    // running, paused or stopping changed: the buttons follow.
    void state_changed();

private:
    RunEvents events();
    bool launch(RunParameters params, RunSource source, const ResumedFrom& resumed);
    void say(const QString& message, LogLevel level, const QDateTime& at = QDateTime::currentDateTime()) {
        emit log_line(message, level, at);
    }

    std::shared_ptr<Store> store_;
    const std::shared_ptr<RunState> state_ = std::make_shared<RunState>();
    std::shared_ptr<RunNotifications> notifications_;
    std::shared_ptr<NotificationSender> sender_;
    std::shared_ptr<UiChannel> channel_;
    std::shared_ptr<RunController> controller_;
    std::shared_ptr<TaskManager> tasks_;
    QString current_location_;
    BackgroundTask* exit_task_ = new BackgroundTask(this);  // a child: ends the run on a worker when quitting
};

}  // namespace qx
