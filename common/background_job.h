#pragma once
// One piece of slow work (a database call, a file) off the window's thread: run(work) starts
// `work` on a thread of its own; what `work` answers is then called on the context object's thread.
// One job at a time: run() while busy() waits for the earlier one. The destructor joins the
// thread, so a job is never left running behind its owner; the owner keeps the job as a member.
#include <functional>
#include <thread>

#include <QPointer>

class QObject;

namespace qx {

class BackgroundJob {
public:
    // What to do afterwards on the context's thread.
    using Continuation = std::function<void()>;

    explicit BackgroundJob(QObject* context) : context_(context) {}
    ~BackgroundJob() { wait(); }
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    void run(std::function<Continuation()> work);
    // Started and its continuation has not run yet.
    bool busy() const { return busy_; }
    void wait() {
        if (thread_.joinable()) thread_.join();
    }

private:
    QPointer<QObject> context_;
    std::thread thread_;
    bool busy_ = false;  // the context's thread only
};

}  // namespace qx
