#pragma once
// The application's start: single-instance lock, operator profile, installation identifier, main
// window, event loop. quarrix_main.cpp calls run_quarrix; tests and the start-up benchmark call it
// with their own paths and hooks.
#include <filesystem>
#include <functional>
#include <optional>

#include "app/operator_profile.h"

class QApplication;

namespace qx {

class QuarrixScraperPro;
class TerminationSignals;

struct StartupOptions {
    std::optional<std::filesystem::path> lock_path;            // default: lock_file_path()
    std::optional<std::filesystem::path> profile_path;         // default: operator_profile_path()
    std::optional<std::filesystem::path> installation_id_file; // default: installation_id_path()
    // Replaces the first-start dialog (tests).
    std::function<std::optional<OperatorProfile>(const OperatorProfile& start)> ask_profile;
    // Called once the main window is shown, before the event loop runs.
    std::function<void(QuarrixScraperPro& window)> on_shown;
    // False: return right after on_shown instead of running the event loop (benchmarks, tests).
    bool run_event_loop = true;
};

// SIGTERM and SIGHUP close `window` as its close button does after OK (a run stops, its checkpoint
// is written, the browsers end), without asking; before there is a window they end the event loop.
void close_on_termination_signals(TerminationSignals& termination, QuarrixScraperPro*& window);

// Exit codes: 0 normal end (also when the operator cancels the first-start dialog), 1 another
// instance runs.
int run_quarrix(QApplication& app, const StartupOptions& options = {});

}  // namespace qx
