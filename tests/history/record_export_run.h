#pragma once
// Runs one record export to its end: the read and the writing on the export's worker, this
// thread's event loop turning meanwhile (the save dialog and the boxes come on it).
#include <memory>

#include <QEventLoop>
#include <QTimer>

#include "app/record_export.h"

namespace qx::test {

// False when the export did not end within `timeout_ms`.
inline bool run_record_export(Store& store, const std::string& user_id, RecordExportHooks hooks,
                              const QDateTime& now = QDateTime::currentDateTime(), int timeout_ms = 120000) {
    // The caller keeps the store; the export only borrows it.
    RecordExport job(std::shared_ptr<Store>(std::shared_ptr<Store>(), &store), user_id, std::move(hooks));
    QEventLoop loop;
    bool ended = false;
    QObject::connect(&job, &RecordExport::finished, &loop, [&] {
        ended = true;
        loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    if (!job.start(now)) return false;
    if (!ended) loop.exec();
    return ended;
}

}  // namespace qx::test
