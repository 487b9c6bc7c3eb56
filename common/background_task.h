#pragma once
// Work that must not run on the UI thread (a database read, a large file) on Qt's thread pool, with
// its end, its progress and its stop request brought back to the thread that owns the task.
//
//   auto* task = new BackgroundTask(this);
//   task->run([result](TaskControl& control) { ... control.report(done, total); if (control.stopped()) return; ... },
//             [this, result] { show(*result); });   // on this object's thread, after the work
//
// Destroying the task asks the work to stop and waits for it: no work outlives its owner, and the
// `done` of a destroyed task is never called. The work must not touch the owner's widgets.
#include <atomic>
#include <functional>
#include <memory>

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>

namespace qx {

class BackgroundTask;

// What the work sees of its task: the stop request and the progress report.
class TaskControl {
public:
    bool stopped() const { return stop_->load(); }
    const std::atomic<bool>& stop_flag() const { return *stop_; }
    // Posts progress(done, total) to the task's thread; total 0 means "not known yet".
    void report(qint64 done, qint64 total);

private:
    friend class BackgroundTask;
    TaskControl(BackgroundTask* task, std::shared_ptr<std::atomic<bool>> stop) : task_(task), stop_(std::move(stop)) {}
    BackgroundTask* task_;
    std::shared_ptr<std::atomic<bool>> stop_;
};

class BackgroundTask : public QObject {
    Q_OBJECT
public:
    explicit BackgroundTask(QObject* parent = nullptr);
    ~BackgroundTask() override;

    // Starts `work` on the thread pool and calls `done` on this object's thread when it has
    // returned. One work at a time: false, and nothing started, while one is running.
    bool run(std::function<void(TaskControl&)> work, std::function<void()> done);
    // The same, with the work answering what to do afterwards (on this object's thread).
    using Continuation = std::function<void()>;
    bool run(std::function<Continuation(TaskControl&)> work);
    // Asks the running work to stop; it sees it through TaskControl::stopped.
    void stop();
    bool busy() const { return busy_; }
    // Whether the last work was asked to stop.
    bool stop_requested() const { return stop_->load(); }

signals:
    void started();
    void progress(qint64 done, qint64 total);
    // The work has returned; `done` runs right after (and may start the next work).
    void finished();

private:
    // A pool of its own: its thread is started by the owner's thread (so it runs with what that
    // thread may do) and is joined when the task goes.
    QThreadPool pool_;
    QFutureWatcher<void> watcher_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> done_;
    bool busy_ = false;
};

}  // namespace qx
