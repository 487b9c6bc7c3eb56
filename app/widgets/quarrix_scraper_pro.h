#pragma once
// The main window: where and what to harvest, the run controls, counters, the activity log, and the
// secondary windows (debug console, history, settings, mini screen). Built and changed only on the
// UI thread; `log` may be called from any thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "common/widgets/colors.h"
#include "app/operator_profile.h"
#include "run/scraping_run.h"
#include "common/activity_log.h"
#include "common/background_task.h"
#include "store/store.h"
#include "store/store_factory.h"
#include "update/update_notice_gate.h"

class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QCloseEvent;

namespace qx {

class SectorCatalog;

class ControlPanel;
class DebugConsole;
class LanguageManager;
class LocationLists;
class LogView;
class MiniScreen;
class RunNotifications;
class SelectionPanel;
class SettingsManager;
class StatisticsPanel;
class StatusBar;
class TaskManager;
class UiChannel;
class WindowHeader;
struct UpdateCheckResult;

// The size the main window opens with on a screen whose free area is `available`: 1200 x 800,
// less where the screen is smaller (an invalid size: no screen known).
QSize main_window_size(const QSize& available);

class QuarrixScraperPro : public QWidget {
    Q_OBJECT

public:
    // The first entry of the province list: every district of every province.
    static const QString ALL_PROVINCES;

    QuarrixScraperPro(OperatorProfile user_data, std::string terminal_id, QWidget* parent = nullptr);
    ~QuarrixScraperPro() override;

    // --- start-up and closing ---
    // Connects both databases and reads the provinces off the UI thread; the lists fill in after.
    void connect_databases();
    // The error box text of a failed connection (see the .cpp).
    QString database_error_text(const char* mongodb_text) const;
    // The question's text for a run the checkpoint holds, in the language in use.
    // Asks whether to quit; on OK restores the console streams and destroys the secondary windows,
    // ends a run still going (on a worker: the window hides at once) and then closes this window,
    // emitting `closed` (at once when no run is going). Answers whether the operator said OK.
    bool on_closing();
    // Quits as after OK in that question, without asking: the session ends (SIGTERM, SIGHUP) and
    // nobody may be there to answer.
    void quit_without_asking();

    // --- layout and selection ---
    void setup_styles();
    // The header, the panels (selection, statistics and log view, controls) and the status bar.
    void create_modern_gui();
    void update_ui_texts();
    void load_provinces();
    void on_country_changed(const QString& country);
    // Empties the district list and reads the province's districts off the UI thread.
    void on_province_changed(const QString& province);
    // The databases, the provinces or a province's districts are still being read.
    bool loading_lists() const;
    void select_all_districts();
    void clear_districts();
    void filter_sectors();
    // "+ Add New": the sector is kept for the current language across restarts.
    void add_new_sector();
    // A sector the operator added is forgotten for good; a built-in one until the next start.
    void remove_sector();
    void toggle_headless_mode_visibility();

    // --- activity log and debug console ---
    // Any thread: an entry of the window's activity log, shown in the log view.
    void log(const QString& message, LogLevel level = LogLevel::Info);
    void log(const std::string& message, LogLevel level = LogLevel::Info);
    void clear_log();
    void copy_log_to_clipboard();
    void open_debug_console();
    void redirect_console_output();
    void write_to_console(const QString& message);
    void clear_console();
    void close_debug_console();

    // --- the run (its state machine is `run()`; these ask the operator and hand over) ---
    void start_scraping();
    void pause_scraping();
    void resume_scraping();
    // Asks first; the worker notices the stop at its next check and then ends the run.
    void stop_scraping();
    void update_button_states();
    ScrapingRun& run() { return *run_; }
    ActivityLog& activity_log() { return *activity_log_; }
    // The engine's control callback and save callback (worker thread).
    ControlState get_control_state() const { return run_->state().get_control_state(); }
    void save_business_to_db(BusinessRecord& business_data) { run_->controller().save_business_to_db(business_data); }
    bool worker_active() const { return run_->worker_active(); }

    // --- secondary windows ---
    void export_to_excel();
    void open_data_history();
    void show_settings_dialog();
    void on_minimize();
    void create_mini_screen();
    void restore_from_mini();
    // The background update check (started once the databases are connected); its window waits
    // while the database error box or the interrupted-run question is open.
    void check_for_updates_async();
    // The operator's profile in the first-start dialog (not modal); OK saves it at once.
    void edit_operator_profile();
    // Version, the store in use and where it is, where the configuration comes from.
    void show_about_box();

    // What the hidden options hold (runs use them).
    int max_scroll() const;
    bool headless() const;
    // Selected rows, top to bottom.
    QStringList selected_district_rows() const;
    // The selected rows' (province, district) pairs, from the rows' data.
    std::vector<RunLocation> selected_district_locations() const;
    QStringList selected_sector_rows() const;

    // --- state (names as the rest of the program knows them) ---
    OperatorProfile user_data;
    // Where the profile is kept (the start-up's choice).
    std::filesystem::path profile_path = operator_profile_path();
    std::string terminal_id;
    LanguageManager* language_manager = nullptr;
    SettingsManager* settings_manager = nullptr;
    QStringList SECTORS;
    ColorRecord colors;
    // Shared with the run worker (which may outlive the window when the process quits).
    std::shared_ptr<Store> mongodb_manager;
    // The task checkpoint: every run's searches and how far it got.
    std::shared_ptr<TaskManager> task_manager;

    // Whether a new window starts the background update check (tests that read the whole log
    // switch it off; the check's line would arrive at a random point).
    static inline bool update_check_on_start = true;

    std::vector<ProvinceRecord> all_provinces_data;

    QPointer<MiniScreen> mini_screen;
    QPointer<DebugConsole> debug_console;
    QPointer<QPlainTextEdit> console_text;
    QPointer<QWidget> data_history_window;
    QPointer<QWidget> settings_window;

signals:
    // The window was closed through on_closing: the event loop may end.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The panels and the header's and status bar's widgets; every widget has its member name as
    // its object name (tests find them by it).
    WindowHeader* header_ = nullptr;
    SelectionPanel* selection_ = nullptr;
    LocationLists* location_lists_ = nullptr;
    StatisticsPanel* statistics_ = nullptr;
    LogView* log_view_ = nullptr;
    ControlPanel* controls_ = nullptr;
    StatusBar* status_bar_ = nullptr;

    void bind_keys();
    void connect_panels();
    void connect_run();

    // Texts of the current language; a missing key shows the key.
    QString text(const char* key) const;
    // The status label while a run goes on, else idle.
    void show_status();
    // The language's built-in sectors with the operator's own ones for it, in its alphabetical order.
    QStringList sectors_of_language() const;
    SectorCatalog sectors() const;
    bool ask_to_quit();
    void quit_confirmed();
    void hide_secondary_windows();
    // Closes the notifier and, unless a close event is already closing it, the window; then `closed`.
    void finish_closing(bool close_window);
    void show_update_window(const UpdateCheckResult& result);
    // log(message, level) for any thread, also after the window is gone (then it drops the line).
    LogCallback thread_safe_log();
    QString start_button_label() const;
    void on_databases_connected(bool regiona, bool quarrix, std::vector<ProvinceRecord> provinces);
    // The database error box, with the update window held back while it is open.
    void show_database_error(const char* mongodb_text);
    // A run that a stop, a crash or a power cut cut short: Resume (with or without its failed
    // searches) or Discard; a closed box asks again at the next start.
    void offer_interrupted_run();
    void show_provinces(std::vector<ProvinceRecord> provinces);

    ActivityLog* activity_log_ = new ActivityLog(this);
    // Posts from other threads; dropped once the window is going.
    std::shared_ptr<UiChannel> ui_;
    // The window's notifier with the recipient check, the operator's name and the warning cool-down.
    std::shared_ptr<RunNotifications> run_notifications_;
    ScrapingRun* run_ = nullptr;  // a child of the window

    // Keeps the update window back while a start-up question is open.
    UpdateNoticeGate update_gate_;
    // Whether this window runs the update check once the databases are connected.
    const bool update_check_wanted_ = update_check_on_start;
    bool run_shown_running_ = false;  // the status label says a run is going on
    bool closing_confirmed_ = false;
    bool quitting_ = false;
    // Children: their work is stopped and waited for when the window goes.
    BackgroundTask* reference_job_ = new BackgroundTask(this);
};

}  // namespace qx
