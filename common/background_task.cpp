#include "common/background_task.h"

#include <QtConcurrent/QtConcurrentRun>

#include "common/console.h"

namespace qx {

void TaskControl::report(qint64 done, qint64 total) {
    // The task outlives its work (its destructor waits), so posting to it is safe here.
    QMetaObject::invokeMethod(task_, [task = task_, done, total] { emit task->progress(done, total); },
                              Qt::QueuedConnection);
}

BackgroundTask::BackgroundTask(QObject* parent) : QObject(parent) {
    pool_.setMaxThreadCount(1);
    connect(&watcher_, &QFutureWatcher<void>::finished, this, [this] {
        busy_ = false;
        auto done = std::move(done_);
        done_ = nullptr;
        emit finished();
        if (done) done();  // may start the next work
    });
}

BackgroundTask::~BackgroundTask() {
    watcher_.disconnect(this);
    stop();
    watcher_.waitForFinished();
}

bool BackgroundTask::run(std::function<void(TaskControl&)> work, std::function<void()> done) {
    if (busy_) return false;
    busy_ = true;
    stop_ = std::make_shared<std::atomic<bool>>(false);
    done_ = std::move(done);
    watcher_.setFuture(QtConcurrent::run(&pool_, [control = TaskControl(this, stop_), work = std::move(work)]() mutable {
        // An exception must not travel into the future: waiting on it (the destructor does) would
        // rethrow it where nothing can catch it.
        try {
            work(control);
        } catch (const std::exception& e) {
            console_line(std::string("[ERROR] Background task failed: ") + e.what());
        } catch (...) {
            console_line("[ERROR] Background task failed");
        }
    }));
    emit started();
    return true;
}

bool BackgroundTask::run(std::function<Continuation(TaskControl&)> work) {
    auto then = std::make_shared<Continuation>();
    return run([work = std::move(work), then](TaskControl& control) { *then = work(control); },
               [then] {
                   if (*then) (*then)();
               });
}

void BackgroundTask::stop() { stop_->store(true); }

}  // namespace qx
