#pragma once
// A progress dialog for each work of a BackgroundTask: it appears only when the work lasts (after
// half a second), shows what the work reports (a moving bar while the total is not known yet),
// stops the work with its Cancel button, and goes when the work has returned. It is not modal, so
// the window behind it keeps answering; the owner decides what a second click does meanwhile.
#include <QString>

class QWidget;

namespace qx {

class BackgroundTask;

// From now on, every work that `task` starts gets a dialog over `parent`.
void show_task_progress(QWidget* parent, BackgroundTask& task, const QString& label, const QString& cancel_text);

}  // namespace qx
