#pragma once
// The question the window asks at start when the last run was interrupted (or finished with
// failed searches): resume it, retry its failed searches, or discard it.
#include <QString>

#include "run/local_run_queue.h"

class QWidget;

namespace qx {

class LanguageManager;

enum class InterruptedRunChoice { None, Resume, RetryFailed, Discard };

// The offer's text: "Resume the interrupted run (N of M searches done)" or the failed searches'.
QString interrupted_run_offer(const LanguageManager& language, const InterruptedRun& run);
// Asks the operator (the window's dialogs, so tests answer it); None when the box was closed.
InterruptedRunChoice ask_about_interrupted_run(QWidget* parent, const LanguageManager& language,
                                               const InterruptedRun& run);

}  // namespace qx
