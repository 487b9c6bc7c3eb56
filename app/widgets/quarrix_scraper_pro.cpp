/*
 * Implements the main window. It owns the run, the store, the notifier and the panels, and drives
 * the start-up, closing and minimising paths. The constructor builds everything in order and ends
 * by connecting the databases on the reference job; the provinces, any interrupted-run offer and
 * the update check follow once that job's continuation reaches on_databases_connected. Closing
 * always goes through ask_to_quit and quit_confirmed: the run ends asynchronously and
 * finish_closing sets closing_confirmed_, so the second closeEvent is accepted without asking.
 * Minimising swaps the window for a MiniScreen. Log lines from other threads reach the activity
 * log only through the ui_ channel.
 */
#include "app/widgets/quarrix_scraper_pro.h"

#include <algorithm>

#include <QApplication>
#include <QGuiApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QGridLayout>
#include <QIcon>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include "app/console_redirector.h"
#include "app/record_export.h"
#include "app/sector_catalog.h"
#include "app/widgets/about_box.h"
#include "app/widgets/control_panel.h"
#include "app/widgets/debug_console.h"
#include "app/widgets/interrupted_run_offer.h"
#include "app/widgets/location_lists.h"
#include "app/widgets/log_view.h"
#include "app/widgets/mini_screen.h"
#include "app/widgets/operator_profile_dialog.h"
#include "app/widgets/panel_parts.h"
#include "app/widgets/selection_panel.h"
#include "app/widgets/statistics_panel.h"
#include "app/widgets/status_bar.h"
#include "app/widgets/window_header.h"
#include "common/app_dir.h"
#include "common/console.h"
#include "common/text.h"
#include "common/ui_channel.h"
#include "common/widgets/dialogs.h"
#include "common/widgets/styles.h"
#include "common/widgets/task_progress.h"
#include "contract/contract_update.h"
#include "history/widgets/data_history_viewer.h"
#include "i18n/language_manager.h"
#include "notify/gateway_setup.h"
#include "notify/run_notifications.h"
#include "notify/whatsapp_manager.h"
#include "run/run_pacing.h"
#include "settings/settings_manager.h"
#include "settings/widgets/settings_dialog.h"
#include "store/task_manager.h"
#include "update/update_checker.h"
#include "update/widgets/update_notification_window.h"

namespace qx {

// start_scraping compares the selected province with this exact text, and it must also be at index
// 0.
const QString QuarrixScraperPro::ALL_PROVINCES = QStringLiteral("⚠ ALL PROVINCES (WARNING: Very long process!)");

// An available area of 1366 x 728 gives 1200 x 728. An invalid size, when there is no screen,
// gives the full 1200 x 800.
QSize main_window_size(const QSize& available) {
    const QSize wanted(1200, 800);
    return available.isValid() ? wanted.boundedTo(available) : wanted;
}

QuarrixScraperPro::QuarrixScraperPro(OperatorProfile user_data_in, std::string terminal_id_in, QWidget* parent)
    : QWidget(parent), ui_(std::make_shared<UiChannel>(this)) {
    // 1. The window.
    setWindowTitle("QX5 - Quarrix PRO");
    // 1200 x 800 where the screen has room; a smaller screen (1366 x 768 less a task bar) gets a
    // window that fits it, whose middle panels scroll. The window may be resized either way.
    const QScreen* screen = QGuiApplication::primaryScreen();
    resize(main_window_size(screen ? screen->availableGeometry().size() : QSize()));
    const QString icon = QString::fromStdString((application_directory() / "images" / "QXP02.ico").string());
    // The icon is set only when the file exists next to the application.
    if (QFile::exists(icon)) setWindowIcon(QIcon(icon));

    // 2. Who runs it, on which installation.
    user_data = std::move(user_data_in);
    terminal_id = std::move(terminal_id_in);

    // 3. Shared services and the sector list.
    language_manager = &get_language_manager();
    settings_manager = &get_settings_manager();
    SECTORS = sectors_of_language();

    // 4. Styles and colours.
    setup_styles();

    // 5. Database manager, notifier (which switches the shared language manager to its current
    // language, so the messages follow the window), checkpoint store.
    mongodb_manager = make_store();
    // The gateway document is read with the databases, off the UI thread (see connect_databases).
    WhatsAppOptions whatsapp_options;
    // The gateway configuration is not read here; connect_databases loads it on the worker once
    // the second database has connected.
    whatsapp_options.load_config_now = false;
    run_notifications_ = std::make_shared<RunNotifications>(
        std::make_unique<WhatsAppManager>(std::nullopt, whatsapp_options),
        std::optional<ordered_json>(user_data.to_json()), terminal_id, thread_safe_log());
    task_manager = std::make_shared<TaskManager>();

    // 6. The run; the streams in force now are the ones the debug console gives back.
    run_ = new ScrapingRun(mongodb_manager, user_data.id, terminal_id, run_notifications_, task_manager, this);
    // The lambda reads the settings each time the run calls it, not once here.
    run_->options.pacing = [] { return run_pacing_from_settings(get_settings_manager()); };
    ConsoleTee::instance();  // the streams' tee, once for the process

    // 7. Layout, texts and keys; the window shows what the run says.
    create_modern_gui();
    update_ui_texts();
    connect_run();
    update_button_states();
    bind_keys();

    // 8. Databases and the province list; the update check follows them.
    connect_databases();
}

QuarrixScraperPro::~QuarrixScraperPro() {
    // Nothing another thread posts may reach the window from here on; a run still going ends now,
    // with its browser.
    ui_->detach();
    // Before the panels it fills go: waits for a district read under way.
    delete location_lists_;
    // The run's signals are cut off before it is ended, so nothing it emits while ending reaches
    // this half-destroyed window.
    run_->disconnect(this);
    run_->end_for_exit();
    // Waits for update checks still under way before the notifier and the members they use go
    // away.
    join_update_checks();
    if (run_notifications_) run_notifications_->close();
    // Whatever way the window goes, the process's streams must not point into it afterwards.
    if (debug_console) ConsoleTee::instance().detach();
}

void QuarrixScraperPro::setup_styles() {
    colors = ColorRecord{};
    use_fusion_style();
    // The shared button style sheet is followed by group box rules whose title takes the primary
    // colour.
    setStyleSheet(button_style_sheet(colors) +
                  QStringLiteral("QGroupBox { border: 1px solid #BDC3C7; border-radius: 4px; margin-top: 10px;"
                                 " padding-top: 6px; }\n"
                                 "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; color: %1; }\n")
                      .arg(colors.primary));
}

void QuarrixScraperPro::bind_keys() {
    // Ctrl+Shift+F7 opens the debug console, and Ctrl+Shift+F2 toggles headless visibility. Both
    // keys work only while this window is active.
    auto* console_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F7), this);
    console_key->setContext(Qt::WindowShortcut);
    connect(console_key, &QShortcut::activated, this, &QuarrixScraperPro::open_debug_console);
    auto* headless_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F2), this);
    headless_key->setContext(Qt::WindowShortcut);
    connect(headless_key, &QShortcut::activated, this, &QuarrixScraperPro::toggle_headless_mode_visibility);
}

QString QuarrixScraperPro::text(const char* key) const { return language_manager->get(key); }

// --- databases and closing ----------------------------------------------------------------------

// The MongoDB backend says what it always said; the embedded file names itself and the reason
// (a damaged or foreign file, a read-only one), which is left as it is for the operator to look at.
QString QuarrixScraperPro::database_error_text(const char* mongodb_text) const {
    // Any backend other than "embedded" gets the fixed text. The embedded one names its file
    // location and the store's last error.
    if (std::string(mongodb_manager->backend()) != "embedded") return QString::fromUtf8(mongodb_text);
    return QStringLiteral("Failed to open the database file %1\n\n%2")
        .arg(QString::fromStdString(mongodb_manager->location()), QString::fromStdString(mongodb_manager->last_error()));
}

void QuarrixScraperPro::connect_databases() {
    log(text("log_messages.connecting_databases"), LogLevel::Info);
    // The window answers while a database server is slow or away; the lists fill in afterwards.
    reference_job_->run([this, store = mongodb_manager, notifications = run_notifications_](TaskControl&)
                            -> BackgroundTask::Continuation {
        // Each step runs only if the previous one succeeded: the second database is tried only
        // after the first connects, and the provinces and the gateway configuration are read only
        // after both connect.
        const bool regiona = store->connect_regiona();
        const bool quarrix = regiona && store->connect_quarrix();
        auto provinces = quarrix ? store->get_provinces() : std::vector<ProvinceRecord>{};
        if (quarrix) notifications->load_gateway_config();
        // The worker's results move into the returned function, which hands them to
        // on_databases_connected.
        return [this, regiona, quarrix, provinces = std::move(provinces)]() mutable {
            on_databases_connected(regiona, quarrix, std::move(provinces));
        };
    });
}

void QuarrixScraperPro::on_databases_connected(bool regiona, bool quarrix, std::vector<ProvinceRecord> provinces) {
    // The check starts now, so that its answer never comes before the connection's; its window
    // waits while the questions below are open.
    if (update_check_wanted_) check_for_updates_async();
    // Either failure returns early, so no provinces are shown and no interrupted run is offered.
    if (!regiona) {
        log(text("log_messages.failed_regiona"), LogLevel::Error);
        return show_database_error("Failed to connect to MongoDB databases!");
    }
    log(text("log_messages.connected_regiona"), LogLevel::Success);
    if (!quarrix) {
        log(text("log_messages.failed_quarrix"), LogLevel::Error);
        return show_database_error("Failed to connect to Quarrix database!");
    }
    log(text("log_messages.connected_quarrix"), LogLevel::Success);
    show_provinces(std::move(provinces));
    offer_interrupted_run();
}

void QuarrixScraperPro::show_database_error(const char* mongodb_text) {
    // While the error box is open, the update gate holds back any update window; releasing it lets
    // a waiting one through.
    update_gate_.hold();
    dialogs().error(this, "Database Error", database_error_text(mongodb_text));
    update_gate_.release();
}

void QuarrixScraperPro::offer_interrupted_run() {
    const auto interrupted = run_->interrupted_run();
    // Without a checkpoint to offer, nothing is asked.
    if (!interrupted) return;
    update_gate_.hold();
    const InterruptedRunChoice choice = ask_about_interrupted_run(this, *language_manager, *interrupted);
    update_gate_.release();
    // None leaves the interrupted run stored, neither discarded nor resumed, so it can be offered
    // again.
    if (choice == InterruptedRunChoice::None) return;
    if (choice == InterruptedRunChoice::Discard) {
        run_->discard_interrupted_run();
        log(text("main_window.interrupted_discarded"), LogLevel::Info);
        return;
    }
    // Resumes the checkpoint. RetryFailed also retries the failed parts; any other remaining
    // choice resumes without retrying them.
    run_->resume(*interrupted, choice == InterruptedRunChoice::RetryFailed);
}

bool QuarrixScraperPro::ask_to_quit() {
    const QString title = language_manager->get("common.exit_title", QStringLiteral("Quit"));
    const QString message = language_manager->get("common.exit_message", QStringLiteral("Do you want to quit?"));
    return dialogs().ask_ok_cancel(this, title, message);
}

void QuarrixScraperPro::quit_confirmed() {
    // quitting_ turns every later call into a no-op, so a second close or quit cannot start a
    // second shutdown.
    if (quitting_) return;
    quitting_ = true;
    hide_secondary_windows();
    // A run does not outlive the window: it ends, with its browser and ChromeDriver, on a worker
    // thread while the window is already out of sight; the window closes when it has ended.
    if (run_->worker_active()) hide();
    run_->end_for_exit_async([this] { finish_closing(true); });
}

void QuarrixScraperPro::finish_closing(bool close_window) {
    if (run_notifications_) run_notifications_->close();
    // Set before close() so that closeEvent accepts at once instead of asking again. closed is
    // emitted on both closing paths.
    closing_confirmed_ = true;
    if (close_window) close();
    emit closed();
}

void QuarrixScraperPro::hide_secondary_windows() {
    // The debug console goes through close_debug_console so that the console stream stops too.
    if (debug_console) close_debug_console();
    if (mini_screen) {
        mini_screen->hide();
        mini_screen->deleteLater();
        mini_screen = nullptr;
    }
    // Every other secondary window goes with the main window.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Only direct children that are their own windows are hidden and deleted later; child
        // widgets inside the layout stay.
        if (child->isWindow()) {
            child->hide();
            child->deleteLater();
        }
    }
}

bool QuarrixScraperPro::on_closing() {
    // Returns false and leaves everything as it was when the operator cancels.
    if (!ask_to_quit()) return false;
    quit_confirmed();
    return true;
}

void QuarrixScraperPro::quit_without_asking() { quit_confirmed(); }

void QuarrixScraperPro::closeEvent(QCloseEvent* event) {
    // This is the close() from finish_closing, already confirmed.
    if (closing_confirmed_) {
        event->accept();
        return;
    }
    if (!ask_to_quit()) {
        event->ignore();
        return;
    }
    // While a worker runs, the close waits for the run to end, and finish_closing closes the
    // window later.
    if (run_->worker_active()) {
        // Closed by finish_closing once the run has ended.
        event->ignore();
        quit_confirmed();
        return;
    }
    // With no worker, the window closes now. quitting_ keeps a later quit_confirmed from starting
    // over, and finish_closing(false) skips a second close().
    quitting_ = true;
    hide_secondary_windows();
    event->accept();
    finish_closing(false);
}

void QuarrixScraperPro::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only a change into the minimised state starts the mini screen.
    if (event->type() == QEvent::WindowStateChange && isMinimized()) on_minimize();
}

// --- layout -------------------------------------------------------------------------------------

void QuarrixScraperPro::create_modern_gui() {
    // Grid rows: 0 holds the header, 1 and 2 hold the selection panel and the results column side
    // by side, 3 holds the controls and 4 the status bar. Column 1 takes the spare width.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(15, 15, 15, 15);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(1, 1);
    // The panels take the height the window leaves and scroll within it, so the control panel and
    // the status bar always stay in view.
    grid->setRowStretch(2, 1);
    header_ = new WindowHeader(*language_manager, [this] { update_ui_texts(); }, colors);
    grid->addWidget(header_, 0, 0, 1, 2);

    selection_ = new SelectionPanel;
    selection_->show_sectors(SECTORS);
    auto* selection_area = scrolling(selection_, Qt::ScrollBarAsNeeded);
    // As wide as the panel and its scroll bar: it scrolls up and down, sideways only when squeezed.
    selection_area->setMinimumWidth(selection_->sizeHint().width() +
                                    selection_area->verticalScrollBar()->sizeHint().width());
    grid->addWidget(selection_area, 1, 0, 2, 1);
    // 7 pixels between the selection panel and the statistics and log.
    grid->setHorizontalSpacing(7);

    auto* results = new QWidget;
    auto* column = new QVBoxLayout(results);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    statistics_ = new StatisticsPanel(colors);
    // The log view shows activity_log_, the same log that log() and thread_safe_log() write to.
    log_view_ = new LogView(*activity_log_);
    column->addWidget(statistics_);
    column->addWidget(log_view_, 1);
    results->setObjectName("results_panel");
    grid->addWidget(scrolling(results, Qt::ScrollBarAsNeeded), 1, 1, 2, 1);

    // The location lists live outside the grid; they fill selection_ and are deleted explicitly in
    // the destructor.
    location_lists_ = new LocationLists(mongodb_manager, *selection_, *language_manager, thread_safe_log(),
                                        ALL_PROVINCES, this);
    controls_ = new ControlPanel;
    grid->addWidget(controls_, 3, 0, 1, 2);
    status_bar_ = new StatusBar(terminal_id, *language_manager, colors);
    grid->addWidget(status_bar_, 4, 0, 1, 2);
    connect_panels();
}

void QuarrixScraperPro::connect_panels() {
    connect(header_, &WindowHeader::profile_clicked, this, &QuarrixScraperPro::edit_operator_profile);
    connect(header_, &WindowHeader::about_clicked, this, &QuarrixScraperPro::show_about_box);
    connect(header_, &WindowHeader::settings_clicked, this, &QuarrixScraperPro::show_settings_dialog);
    connect(selection_, &SelectionPanel::country_activated, this, &QuarrixScraperPro::on_country_changed);
    connect(selection_, &SelectionPanel::province_activated, this, &QuarrixScraperPro::on_province_changed);
    connect(selection_, &SelectionPanel::sector_search_changed, this, &QuarrixScraperPro::filter_sectors);
    connect(selection_, &SelectionPanel::add_sector_clicked, this, &QuarrixScraperPro::add_new_sector);
    connect(selection_, &SelectionPanel::remove_sector_clicked, this, &QuarrixScraperPro::remove_sector);
    connect(controls_, &ControlPanel::start_clicked, this, &QuarrixScraperPro::start_scraping);
    connect(controls_, &ControlPanel::pause_clicked, this, &QuarrixScraperPro::pause_scraping);
    connect(controls_, &ControlPanel::resume_clicked, this, &QuarrixScraperPro::resume_scraping);
    connect(controls_, &ControlPanel::stop_clicked, this, &QuarrixScraperPro::stop_scraping);
    connect(controls_, &ControlPanel::export_clicked, this, &QuarrixScraperPro::export_to_excel);
    connect(controls_, &ControlPanel::history_clicked, this, &QuarrixScraperPro::open_data_history);
}

// Runs at construction and again from the header's callback whenever the language changes.
void QuarrixScraperPro::update_ui_texts() {
    const QString title = text("main_window.title");
    setWindowTitle(title);
    header_->set_title(title, text("main_window.subtitle"));
    header_->retranslate(*language_manager);
    status_bar_->retranslate(*language_manager);
    selection_->retranslate(*language_manager);
    statistics_->retranslate(*language_manager);
    log_view_->retranslate(*language_manager);
    controls_->retranslate(*language_manager, start_button_label());
    show_status();

    // The sector list of the (new) language with the operator's own ones, filtered by the search
    // text in the entry; the sectors chosen stay chosen where the new list has them.
    const QStringList chosen = selection_->selected_sector_rows();
    SECTORS = sectors_of_language();
    filter_sectors();
    selection_->select_sectors(chosen);
}

void QuarrixScraperPro::show_status() {
    // The status reads "running" while run_shown_running_ is set, which update_button_states and
    // the completed handler keep up to date.
    status_bar_->set_status(run_shown_running_ ? text("status_bar.running") : text("main_window.status_idle"));
}

// --- provinces, districts, country ----------------------------------------------------------------

void QuarrixScraperPro::load_provinces() {
    // Reads the provinces again on the reference job and shows them through show_provinces.
    reference_job_->run([this, store = mongodb_manager](TaskControl&) -> BackgroundTask::Continuation {
        return [this, provinces = store->get_provinces()]() mutable { show_provinces(std::move(provinces)); };
    });
}

void QuarrixScraperPro::show_provinces(std::vector<ProvinceRecord> provinces) {
    // An empty result keeps the previous list, so a read that returns nothing does not clear the
    // lists.
    if (provinces.empty()) return;
    all_provinces_data = std::move(provinces);
    location_lists_->show_provinces(all_provinces_data);
}

void QuarrixScraperPro::on_province_changed(const QString& province) {
    if (province.isEmpty()) return;
    // The province is locked while a run is active; the request is only logged as a warning.
    if (run_->running()) {
        log(QStringLiteral("⚠ Cannot change province while scraping is active!"), LogLevel::Warning);
        return;
    }
    location_lists_->choose(province);
}

// Busy while the reference job or the location lists are still loading.
bool QuarrixScraperPro::loading_lists() const { return reference_job_->busy() || location_lists_->busy(); }

void QuarrixScraperPro::on_country_changed(const QString& country) {
    if (run_->running()) {
        log(QStringLiteral("⚠ Cannot change country while scraping is active!"), LogLevel::Warning);
        return;
    }
    // A country change only writes a log line; nothing else changes.
    log(language_manager->get("log_messages.country_changed", std::nullopt, {{"country", country}}), LogLevel::Info);
}

void QuarrixScraperPro::select_all_districts() { selection_->select_all_districts(); }
void QuarrixScraperPro::clear_districts() { selection_->clear_districts(); }

std::vector<RunLocation> QuarrixScraperPro::selected_district_locations() const {
    return selection_->selected_district_locations();
}
QStringList QuarrixScraperPro::selected_district_rows() const { return selection_->selected_district_rows(); }
QStringList QuarrixScraperPro::selected_sector_rows() const { return selection_->selected_sector_rows(); }

int QuarrixScraperPro::max_scroll() const { return selection_->max_scroll(); }
bool QuarrixScraperPro::headless() const { return selection_->headless(); }

// --- sectors ------------------------------------------------------------------------------------

QStringList QuarrixScraperPro::sectors_of_language() const { return sectors().of_language(); }

// A catalogue built anew on each call from the settings and language managers.
SectorCatalog QuarrixScraperPro::sectors() const { return SectorCatalog(*settings_manager, *language_manager); }

void QuarrixScraperPro::filter_sectors() {
    selection_->show_sectors(SectorCatalog::matching(SECTORS, selection_->sector_search()));
}

void QuarrixScraperPro::add_new_sector() {
    const auto answer = dialogs().get_text(this, "Add New Sector", "Enter new sector name:");
    // A cancelled or blank answer adds nothing; the name is trimmed first.
    const QString new_sector = answer ? answer->trimmed() : QString();
    if (new_sector.isEmpty()) return;
    if (!sectors().add(SECTORS, new_sector)) {
        dialogs().information(this, "Sector Exists", QStringLiteral("Sector '%1' already exists!").arg(new_sector));
        return;
    }
    // Shows the whole list, without the search filter.
    selection_->show_sectors(SECTORS);
    log(QStringLiteral("Added new sector: %1").arg(new_sector), LogLevel::Success);
}

void QuarrixScraperPro::remove_sector() {
    const int row = selection_->selected_sector_row();
    // A negative row means no sector is selected.
    if (row < 0) {
        dialogs().warning(this, "No Selection", "Please select a sector to remove!");
        return;
    }
    const QString sector = selection_->sector_at(row);
    if (!dialogs().ask_yes_no(this, "Confirm Removal",
                              QStringLiteral("Are you sure you want to remove:\n'%1'?").arg(sector))) {
        return;
    }
    // Removes the sector from the catalogue's copy in SECTORS and from the list row that was
    // selected.
    sectors().remove(SECTORS, sector);
    selection_->remove_sector_row(row);
    log(QStringLiteral("Removed sector: %1").arg(sector), LogLevel::Info);
}

void QuarrixScraperPro::toggle_headless_mode_visibility() {
    try {
        // Logs at Warning level when the option is shown and at Info level when it is hidden. A
        // throw is written only to the console.
        if (selection_->toggle_headless_visibility()) {
            log(QStringLiteral("VTA Görünürlük Modu: Gösteriliyor (Yetkili Erişim)"), LogLevel::Warning);
        } else {
            log(QStringLiteral("VTA Görünürlük Modu: Gizlendi"), LogLevel::Info);
        }
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Headless mode toggle failed: ") + e.what());
    }
}

// --- activity log -------------------------------------------------------------------------------

void QuarrixScraperPro::log(const std::string& message, LogLevel level) { log(QString::fromStdString(message), level); }

// Appends directly, so this overload is for the UI thread only.
void QuarrixScraperPro::log(const QString& message, LogLevel level) { activity_log_->append(message, level); }

LogCallback QuarrixScraperPro::thread_safe_log() {
    // Through the window's channel: a thread that outlives the window (the notifier's sender) never
    // touches its log; the entry keeps the time it was written.
    auto channel = ui_;
    ActivityLog* log = activity_log_;
    // The lambda holds the shared channel and the raw log pointer. The time is taken when the call
    // is made, so a posted entry keeps its own time.
    return [channel, log](const std::string& message, LogLevel level) {
        const LogEntry entry{QDateTime::currentDateTime(), level, {}, QString::fromStdString(message)};
        // On the UI thread the entry is appended at once; from any other thread a copy is posted
        // through the channel.
        if (channel->on_target_thread()) return log->append(entry);
        channel->post([log, entry] { log->append(entry); });
    };
}

void QuarrixScraperPro::clear_log() { log_view_->clear_log(); }

void QuarrixScraperPro::copy_log_to_clipboard() { log_view_->copy_log_to_clipboard(); }

// --- debug console ------------------------------------------------------------------------------

void QuarrixScraperPro::open_debug_console() {
    // A console that is already open is shown and brought forward, not created again.
    if (debug_console) {
        debug_console->show();
        debug_console->raise();
        debug_console->activateWindow();
        return;
    }
    auto* console = DebugConsole::open_with_password(colors, this);
    // Nothing opens when open_with_password returns null.
    if (!console) return;
    console->on_close = [this] { close_debug_console(); };
    console->on_clear = [this] { clear_console(); };
    debug_console = console;
    console_text = console->text_area();
    console->show();
    // Streaming starts only after the console is shown and its text area is known, and the banner
    // is written last.
    redirect_console_output();
    console->write_banner(terminal_id);
}

void QuarrixScraperPro::redirect_console_output() {
    if (debug_console) debug_console->stream_console_output();
}

void QuarrixScraperPro::write_to_console(const QString& message) {
    if (console_text) DebugConsole::append(console_text, message);
}

void QuarrixScraperPro::clear_console() {
    if (debug_console) debug_console->clear_text();
}

void QuarrixScraperPro::close_debug_console() {
    // Streaming stops first. The callback is cleared before the console is hidden and deleted
    // later, and both pointers are reset even when no console was open.
    DebugConsole::stop_streaming();
    if (debug_console) {
        debug_console->on_close = nullptr;
        debug_console->hide();
        debug_console->deleteLater();
    }
    debug_console = nullptr;
    console_text = nullptr;
}

// --- run controls and secondary windows ---------------------------------------------------------

void QuarrixScraperPro::connect_run() {
    connect(run_, &ScrapingRun::log_line, this, [this](const QString& message, LogLevel level, const QDateTime& at) {
        // Run lines keep the time the run gave them, not the time they arrive.
        activity_log_->append(LogEntry{at, level, {}, message});
    });
    connect(run_, &ScrapingRun::counters_changed, statistics_, &StatisticsPanel::show_counters);
    connect(run_, &ScrapingRun::district_changed, statistics_, &StatisticsPanel::show_district);
    connect(run_, &ScrapingRun::progress_changed, statistics_, &StatisticsPanel::set_progress);
    connect(run_, &ScrapingRun::completed, status_bar_, [this] {
        // Clearing the flag lets the next start show "running" again; until then the status stays
        // "Completed".
        run_shown_running_ = false;
        status_bar_->set_status(QStringLiteral("Status: Completed"));
    });
    connect(run_, &ScrapingRun::location_changed, this, [this](const QString& location) {
        // The location is forwarded only while a mini screen exists.
        if (mini_screen) mini_screen->set_location(location);
    });
    connect(run_, &ScrapingRun::state_changed, this, &QuarrixScraperPro::update_button_states);
}

void QuarrixScraperPro::start_scraping() {
    // One worker at a time: a stopped run may still be finishing.
    if (run_->running() || run_->worker_active()) return;
    const QStringList districts = selected_district_rows();
    const QStringList sectors = selected_sector_rows();
    // Districts are checked before sectors, so only the first missing choice is named.
    const char* missing = districts.isEmpty() ? "Please select at least one district!"
                          : sectors.isEmpty() ? "Please select at least one sector!"
                                              : nullptr;
    if (missing) return dialogs().warning(this, "Warning", missing);
    RunParameters params;
    params.province = to_std(selection_->province());
    // Only index 0 holding the exact ALL_PROVINCES text counts as a run over all provinces.
    params.all_provinces = selection_->province_index() == 0 && selection_->province() == ALL_PROVINCES;
    params.locations = selected_district_locations();
    params.headless = headless();
    params.max_scroll = max_scroll();
    for (const QString& d : districts) params.districts.push_back(to_std(d));
    for (const QString& s : sectors) params.sectors.push_back(to_std(s));
    run_->start(std::move(params));
}

void QuarrixScraperPro::pause_scraping() { run_->pause(); }

void QuarrixScraperPro::resume_scraping() { run_->resume(); }

void QuarrixScraperPro::stop_scraping() {
    // Asks for confirmation only while a run is active; otherwise it does nothing.
    if (!run_->running()) return;
    if (!dialogs().ask_yes_no(this, "Confirm", "Are you sure you want to stop scraping?")) return;
    run_->stop();
}

QString QuarrixScraperPro::start_button_label() const {
    // A stopping run shows "Stopping..." in capitals on the start button; every other state shows
    // the start text in capitals.
    if (run_->stopping()) return language_manager->get("main_window.button_stopping", QStringLiteral("Stopping...")).toUpper();
    return text("main_window.button_start").toUpper();
}

void QuarrixScraperPro::update_button_states() {
    const bool running = run_->running();
    controls_->show_phase(running, run_->paused(), run_->stopping(), start_button_label());
    selection_->lock_location(running);
    // The filter card shows while either the mobile-only filter or the skip-closed filter is
    // enabled.
    statistics_->show_filter(settings_manager->is_mobile_only_enabled() || settings_manager->is_skip_closed_enabled());
    // A run that has just started says so until its end-of-run block says "Completed".
    if (running && !run_shown_running_) {
        run_shown_running_ = true;
        show_status();
    } else if (!run_->worker_active()) {
        run_shown_running_ = false;
    }
}

void QuarrixScraperPro::export_to_excel() {
    // The read and the writing run on a worker; one export at a time.
    for (const RecordExport* job : findChildren<RecordExport*>(QString(), Qt::FindDirectChildrenOnly)) {
        // A second export is refused silently while one is still running.
        if (job->running()) return;
    }
    RecordExportHooks hooks;
    hooks.log = [this](const QString& message, LogLevel level) { log(message, level); };
    hooks.information = [this](const QString& title, const QString& text) { dialogs().information(this, title, text); };
    hooks.warning = [this](const QString& title, const QString& text) { dialogs().warning(this, title, text); };
    hooks.error = [this](const QString& title, const QString& text) { dialogs().error(this, title, text); };
    hooks.save_file_name = [this](const QString& name, const QString& filter) {
        return dialogs().get_save_file_name(this, text("common.save_as"), name, filter);
    };
    auto* job = new RecordExport(mongodb_manager, user_data.id, std::move(hooks), this);
    show_task_progress(this, job->task(), text("main_window.exporting"), text("common.cancel"));
    // The job deletes itself once it has finished.
    connect(job, &RecordExport::finished, job, &QObject::deleteLater);
    job->start();
}

void QuarrixScraperPro::open_data_history() {
    qx::open_data_history(data_history_window, this, mongodb_manager, user_data.id, terminal_id, colors);
}

void QuarrixScraperPro::show_settings_dialog() {
    QWidget* dialog = qx::show_settings_dialog(this, settings_window, qx::get_settings_manager(),
                                               qx::get_language_manager(), std::make_shared<qx::StoreGatewaySetup>());
    // The filter card follows the mobile filter's switch once the dialog is answered.
    if (auto* settings = qobject_cast<QDialog*>(dialog)) {
        connect(settings, &QDialog::finished, this, [this] {
            statistics_->show_filter(settings_manager->is_mobile_only_enabled() || settings_manager->is_skip_closed_enabled());
        });
    }
}

void QuarrixScraperPro::edit_operator_profile() {
    qx::edit_operator_profile(
        this, user_data, profile_path, [this](const QString& line, LogLevel level) { log(line, level); },
        [this](const OperatorProfile& edited) {
            // Runs only after the profile has been saved; the window and the notifier then take
            // the new data.
            user_data = edited;
            run_notifications_->set_user_data(user_data.to_json());
        });
}

void QuarrixScraperPro::show_about_box() {
    // Only one about box at a time; an open one is raised instead.
    if (auto* open = findChild<AboutBox*>(QString(), Qt::FindDirectChildrenOnly)) {
        open->raise();
        return;
    }
    (new AboutBox(*mongodb_manager, this))->open();
}

void QuarrixScraperPro::check_for_updates_async() {
    // A page contract the answer offers is taken on the check's thread, without the update window.
    qx::check_for_updates_async(
        this, update_gate_.gated([this](const UpdateCheckResult& result) { show_update_window(result); }),
        thread_safe_log(), default_update_api_url(), UpdateChecker::DEFAULT_TIMEOUT, contract_offer_taker(thread_safe_log()));
}

void QuarrixScraperPro::show_update_window(const UpdateCheckResult& result) {
    show_update_notification(this, result, thread_safe_log(), colors);
}

void QuarrixScraperPro::on_minimize() {
    if (!isMinimized()) return;
    // After the state change has been applied: minimising shows the window again at its end.
    QMetaObject::invokeMethod(
        this, [this] { if (isMinimized()) create_mini_screen(); }, Qt::QueuedConnection);
}

void QuarrixScraperPro::create_mini_screen() {
    // Only one mini screen at a time. The main window hides while it shows.
    if (mini_screen) return;
    hide();
    // The mini screen's timers call this lambda at every step, reading the run directly; the mini
    // screen is a child of this window and goes with it.
    auto state = [this] {
        MiniScreenState now;
        now.current_district = run_->current_location();
        now.is_running = run_->running();
        now.is_paused = run_->paused();
        now.counters = run_->state().counters();
        now.waiting = run_->state().waiting_in_outbox;
        return now;
    };
    auto* mini = new MiniScreen(colors, button_style_sheet(colors), state, this);
    // Queued, so the mini screen's own handler returns before restore_from_mini hides it and
    // deletes it later.
    connect(mini, &MiniScreen::restore_requested, this, &QuarrixScraperPro::restore_from_mini, Qt::QueuedConnection);
    mini_screen = mini;
    mini->show();
}

void QuarrixScraperPro::restore_from_mini() {
    if (mini_screen) {
        mini_screen->hide();
        mini_screen->deleteLater();
        mini_screen = nullptr;
    }
    // The main window comes back normal, centred, raised and focused.
    restore_centred(this);
}

}  // namespace qx
