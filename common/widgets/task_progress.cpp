/*
 * Hooks a task's started signal so that each run gets its own progress dialog, which follows the
 * reported progress, turns Cancel into stop and deletes itself on finished.
 */
#include "common/widgets/task_progress.h"

#include <QProgressDialog>

#include "common/background_task.h"

namespace qx {

namespace {
constexpr int show_after_ms = 500;
}

void show_task_progress(QWidget* parent, BackgroundTask& task, const QString& label, const QString& cancel_text) {
    QObject::connect(&task, &BackgroundTask::started, parent, [parent, &task, label, cancel_text] {
        // A range of 0 to 0 shows a busy bar until a positive total arrives.
        auto* dialog = new QProgressDialog(label, cancel_text, 0, 0, parent);
        dialog->setObjectName(QStringLiteral("task_progress"));
        // Non-modal on purpose: a modal progress dialog runs the event loop inside setValue.
        dialog->setWindowModality(Qt::NonModal);
        // Without these two, reaching the maximum would hide or reset the dialog before finished
        // removes it.
        dialog->setAutoClose(false);
        dialog->setAutoReset(false);
        dialog->setMinimumDuration(show_after_ms);
        QObject::connect(&task, &BackgroundTask::progress, dialog, [dialog](qint64 done, qint64 total) {
            if (total <= 0) return;
            dialog->setMaximum(static_cast<int>(total));
            dialog->setValue(static_cast<int>(done));
        });
        QObject::connect(dialog, &QProgressDialog::canceled, &task, &BackgroundTask::stop);
        QObject::connect(&task, &BackgroundTask::finished, dialog, [dialog] {
            dialog->hide();
            dialog->deleteLater();
        });
    });
}

}  // namespace qx
