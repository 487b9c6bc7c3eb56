#pragma once
// The way other threads reach a window: post(fn) runs fn later on the window's thread, after
// everything posted before it (posts from one thread keep their order). Once the window detaches
// the channel (in its destructor), posts are dropped, so a thread that outlives the window never
// touches it. Shared by the window and every thread that posts.
#include <functional>
#include <memory>
#include <mutex>

#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace qx {

class UiChannel {
public:
    explicit UiChannel(QObject* target) : target_(target) {}

    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        if (!target_) return;
        QMetaObject::invokeMethod(target_, std::move(fn), Qt::QueuedConnection);
    }

    // True on the window's own thread (while it is attached).
    bool on_target_thread() const {
        std::lock_guard lock(mutex_);
        return target_ && QThread::currentThread() == target_->thread();
    }

    void detach() {
        std::lock_guard lock(mutex_);
        target_ = nullptr;
    }

private:
    mutable std::mutex mutex_;
    QObject* target_;
};

}  // namespace qx
