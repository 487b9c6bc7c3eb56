/*
 * Runs a job's work on a fresh std::thread, then posts its continuation to the context's thread,
 * where busy_ is cleared; a destroyed context drops the continuation.
 */
#include "common/background_job.h"

#include <QMetaObject>
#include <QObject>

namespace qx {

void BackgroundJob::run(std::function<Continuation()> work) {
    wait();
    busy_ = true;
    thread_ = std::thread([this, work = std::move(work)] {
        Continuation then = work();
        QObject* context = context_.data();
        if (!context) return;
        QMetaObject::invokeMethod(
            context,
            [this, then = std::move(then)] {
                busy_ = false;
                if (then) then();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace qx
