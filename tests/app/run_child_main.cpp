// A main window that starts a run at once and copies every activity-log line, as it appears in
// the window, to standard output. The parent test kills it in the middle of the run, or, with a
// phase (starting, list, saving, paused, stopping), the child quits by its window's close button
// at that phase and ends as the program does: the window closes, the event loop returns, the window
// and then the program's statics go.
//
//   app_run_child <chromedriver> <district rows to select> <sector> [phase]
//
// The environment carries the rest: QX_APP_DIR, the database login, MAPS_BASE_URL. With
// QX_TEST_LOCK the child takes that single-instance lock and ends on SIGTERM and SIGHUP as the
// application does.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>

#include "app/single_instance.h"
#include "app/widgets/startup.h"
#include "common/termination_signals.h"
#include "common/widgets/dialogs.h"
#include "app/widgets/quarrix_scraper_pro.h"
#include "settings/settings_manager.h"

namespace {
// A widget of the window by its object name.
template <class T>
T* child(const QObject& window, const char* name) {
    return window.findChild<T*>(QString::fromLatin1(name));
}
}  // namespace


int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: app_run_child <chromedriver> <districts> <sector>\n";
        return 2;
    }
    QApplication app(argc, argv);
    const char* lock = std::getenv("QX_TEST_LOCK");
    if (lock && !qx::check_single_instance(lock)) return 1;
    std::optional<qx::TerminationSignals> termination;
    qx::QuarrixScraperPro* shown = nullptr;
    if (lock) qx::close_on_termination_signals(termination.emplace(), shown);
    auto dialogs = std::make_shared<qx::ScriptedDialogs>();
    qx::set_dialogs(dialogs);
    const std::string phase = argc > 4 ? argv[4] : "";
    qx::QuarrixScraperPro::update_check_on_start = false;

    qx::OperatorProfile profile{"65c3d4e5f60718293a4b5c6d", "killed", "Killed Operator", "+905324445566", "", ""};
    qx::QuarrixScraperPro window(profile, "0e9d8c7b-6a5f-4e3d-2c1b-0a9f8e7d6c5b");
    shown = &window;
    while (window.loading_lists()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    qx::get_settings_manager().set("data_collection.collect_emails", false);
    qx::get_settings_manager().set("performance.browser_count", 1);

    qx::ScraperTiming timing;
    timing.feed_wait = std::chrono::milliseconds(3000);
    timing.list_wait = std::chrono::milliseconds(3000);
    timing.scroll_sleep = std::chrono::milliseconds(120);
    timing.before_click = std::chrono::milliseconds(0);
    timing.after_click = std::chrono::milliseconds(40);
    timing.poll_interval = std::chrono::milliseconds(25);
    window.run().options.scraper_timing = timing;
    qx::DriverManagerOptions driver;
    driver.configured_driver = argv[1];
    driver.cache_dir = "/nonexistent-qx-driver-cache";
    window.run().options.driver_options = driver;

    const int districts = std::atoi(argv[2]);
    for (int i = 0; i < districts && i < child<QListWidget>(window, "district_listbox")->count(); ++i) {
        child<QListWidget>(window, "district_listbox")->item(i)->setSelected(true);
    }
    child<QListWidget>(window, "sector_listbox")->clear();
    child<QListWidget>(window, "sector_listbox")->addItem(QString::fromUtf8(argv[3]));
    child<QListWidget>(window, "sector_listbox")->selectAll();

    // Complete lines only: a block is finished once another one follows it.
    int printed = 0;
    QTimer mirror;
    QObject::connect(&mirror, &QTimer::timeout, [&] {
        const QTextDocument* doc = child<QPlainTextEdit>(window, "log_text")->document();
        const int complete = doc->blockCount() - 1;
        for (; printed < complete; ++printed) {
            std::fprintf(stdout, "%s\n", doc->findBlockByNumber(printed).text().toUtf8().constData());
        }
        std::fflush(stdout);
    });
    mirror.start(10);
    QTimer::singleShot(0, [&] { child<QPushButton>(window, "start_button")->click(); });

    QObject::connect(&window, &qx::QuarrixScraperPro::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    bool asked = false;
    QTimer quitter;
    QObject::connect(&quitter, &QTimer::timeout, [&] {
        if (phase.empty() || asked) return;
        const QString log = child<QPlainTextEdit>(window, "log_text")->toPlainText();
        const bool saved = log.contains(" - Saved!");
        bool now = false;
        if (phase == "starting") now = window.worker_active();
        else if (phase == "list") now = log.contains("DISTRICT [1/");
        else if (phase == "saving") now = saved;
        else if (phase == "paused" && saved) {
            child<QPushButton>(window, "pause_button")->click();
            now = window.run().paused();
        } else if (phase == "stopping" && saved) {
            dialogs->answer(true);  // "Are you sure you want to stop scraping?"
            child<QPushButton>(window, "stop_button")->click();
            now = window.run().stopping();
        }
        if (!now) return;
        asked = true;
        std::fprintf(stdout, "[child] quitting while %s\n", phase.c_str());
        std::fflush(stdout);
        dialogs->answer(true);  // "Do you want to quit?"
        window.close();
    });
    quitter.start(5);
    window.show();
    const int status = app.exec();
    shown = nullptr;
    std::fprintf(stdout, "[child] event loop ended\n");
    std::fflush(stdout);
    return status;
}
