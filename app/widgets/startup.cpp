/*
 * Starts the application in three steps: it refuses a second copy, obtains the operator profile
 * and the installation id, then shows the main window and runs the event loop. Termination signals
 * are hooked before the window exists. The handler holds a reference to a pointer variable, which
 * is set once the window is shown and cleared before the window is destroyed. A signal therefore
 * either closes the live window or ends the loop, and never reaches a freed window.
 */
#include "app/widgets/startup.h"

#include <memory>

#include <QApplication>

#include "app/single_instance.h"
#include "common/widgets/dialogs.h"
#include "app/widgets/operator_profile_dialog.h"
#include "app/widgets/quarrix_scraper_pro.h"
#include "common/console.h"
#include "common/termination_signals.h"
#include "common/widgets/styles.h"
#include "i18n/language_manager.h"
#include "i18n/sectors.h"

namespace qx {

void close_on_termination_signals(TerminationSignals& termination, QuarrixScraperPro*& window) {
    // The lambda captures the caller's pointer by reference, so it sees the window assigned after
    // the connection is made. The TerminationSignals object and the pointer variable must both
    // outlive the connection; run_quarrix keeps them as locals for its whole body.
    QObject::connect(&termination, &TerminationSignals::received, &termination, [&window](int signal_number) {
        console_line("[INFO] " + TerminationSignals::name_of(signal_number).toStdString() + " received: closing");
        if (window) window->quit_without_asking();
        else QCoreApplication::quit();
    });
}

int run_quarrix(QApplication& app, const StartupOptions& options) {
    // 1. One copy per user.
    const bool may_run =
        options.lock_path ? check_single_instance(*options.lock_path) : check_single_instance();
    if (!may_run) {
        auto& texts = get_language_manager();
        dialogs().error(nullptr, texts.get("common.error", QStringLiteral("Error")),
                        texts.get("common.already_running",
                                  QStringLiteral("Quarrix is already running!\n\n"
                                                 "Only one instance can run at a time on the same system.")));
        // This exits before any signal hook, style or window is set up.
        return 1;
    }

    QuarrixScraperPro* shown = nullptr;
    TerminationSignals termination;
    close_on_termination_signals(termination, shown);

    use_fusion_style();
    read_startup_sectors();

    // 2. Who operates it, and which installation this is.
    const auto profile_path = options.profile_path.value_or(operator_profile_path());
    const auto profile = obtain_operator_profile(profile_path, options.ask_profile);
    if (!profile) return 0;
    const std::string terminal_id =
        load_or_create_installation_id(options.installation_id_file.value_or(installation_id_path()));

    // 3. The main window and the event loop.
    auto window = std::make_unique<QuarrixScraperPro>(*profile, terminal_id);
    window->profile_path = profile_path;
    // The queued connection makes quit run from the event loop after the window's closed handlers
    // return, not inside them.
    QObject::connect(window.get(), &QuarrixScraperPro::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    shown = window.get();
    window->show();
    if (options.on_shown) options.on_shown(*window);
    // Returning here destroys the window together with the other locals, so on_shown is a caller's
    // only chance to inspect it.
    if (!options.run_event_loop) return 0;
    const int code = app.exec();
    // The pointer is cleared before reset, so a signal arriving during destruction ends the loop
    // instead of touching the window.
    shown = nullptr;
    window.reset();
    return code;
}

}  // namespace qx
