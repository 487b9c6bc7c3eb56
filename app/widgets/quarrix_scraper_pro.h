#pragma once
// The main window: where and what to harvest, the run controls, counters, the activity log, and the
// secondary windows (debug console, history, settings, mini screen). Built and changed only on the
// UI thread; `log` may be called from any thread.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "common/widgets/colors.h"
#include "app/operator_profile.h"
#include "run/scraping_run.h"
#include "common/activity_log.h"
#include "common/background_task.h"
#include "store/store_factory.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QCloseEvent;

namespace qx {

class ConsoleRedirector;
class DebugConsole;
class LanguageManager;
class LanguageSelector;
class MiniScreen;
class RunNotifications;
class SettingsManager;
class TaskManager;
class UiChannel;
struct UpdateCheckResult;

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
    // Asks whether to quit; on OK restores the console streams and destroys the secondary windows,
    // ends a run still going (on a worker: the window hides at once) and then closes this window,
    // emitting `closed` (at once when no run is going). Answers whether the operator said OK.
    bool on_closing();

    // --- layout and selection ---
    void setup_styles();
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
    void add_new_sector();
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
    void check_for_updates_async();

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
    // The widgets; each has its member name as its object name (tests find them by it).
    QLabel* logo_label = nullptr;
    QLabel* title_label = nullptr;
    QLabel* subtitle_label = nullptr;
    LanguageSelector* language_selector = nullptr;
    QPushButton* settings_button = nullptr;

    QGroupBox* settings_frame = nullptr;
    QLabel* country_label = nullptr;
    QComboBox* country_combo = nullptr;
    QLabel* province_label = nullptr;
    QComboBox* province_combo = nullptr;
    QLabel* district_label = nullptr;
    QListWidget* district_listbox = nullptr;
    QPushButton* select_all_button = nullptr;
    QPushButton* clear_districts_button = nullptr;
    QLabel* sector_label = nullptr;
    QLineEdit* sector_search_entry = nullptr;
    QLabel* sector_search_hint = nullptr;
    QListWidget* sector_listbox = nullptr;
    QPushButton* add_sector_button = nullptr;
    QPushButton* remove_sector_button = nullptr;
    QLabel* max_scroll_label = nullptr;
    QSpinBox* max_scroll_spinbox = nullptr;
    QCheckBox* headless_checkbox = nullptr;

    QGroupBox* stats_frame = nullptr;
    std::map<std::string, QLabel*> stat_values;
    std::map<std::string, QLabel*> stat_labels;
    QLabel* progress_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QGroupBox* log_frame = nullptr;
    QPushButton* clear_log_button = nullptr;
    QPushButton* copy_log_button = nullptr;
    QPlainTextEdit* log_text = nullptr;

    QPushButton* start_button = nullptr;
    QPushButton* pause_button = nullptr;
    QPushButton* resume_button = nullptr;
    QPushButton* stop_button = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* history_button = nullptr;

    QLabel* status_label = nullptr;
    QLabel* terminal_label = nullptr;


    // Item data of a district row: its province and district names.
    static constexpr int kProvinceRole = Qt::UserRole;
    static constexpr int kDistrictRole = Qt::UserRole + 1;
    void add_district_row(const std::string& province, const std::string& district, bool with_province);
    void create_header(QGridLayout* grid);
    void create_settings_panel(QGridLayout* grid);
    void create_results_panel(QGridLayout* grid);
    void create_control_panel(QGridLayout* grid);
    void create_status_bar(QGridLayout* grid);
    std::pair<QLabel*, QLabel*> create_stat_card(QWidget* parent, QGridLayout* row, const QString& label,
                                                 const QString& value, const QString& color, int column);
    void bind_keys();
    void connect_run();
    void name_widgets();

    // Texts of the current language; a missing key shows the key.
    QString text(const char* key) const;
    void append_log_line(const LogEntry& entry);
    void show_counters(const RunCounters& counters);
    void refill_sectors(const QStringList& sectors);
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
    // A run that a stop, a crash or a power cut cut short: Resume (with or without its failed
    // searches) or Discard; a closed box asks again at the next start.
    void offer_interrupted_run();
    void show_provinces(std::vector<ProvinceRecord> provinces);
    void request_districts();
    void show_districts(const QString& province, bool all, bool found,
                        const std::vector<std::pair<std::string, std::string>>& rows);

    ActivityLog* activity_log_ = new ActivityLog(this);
    // Posts from other threads; dropped once the window is going.
    std::shared_ptr<UiChannel> ui_;
    // The window's notifier with the recipient check, the operator's name and the warning cool-down.
    std::shared_ptr<RunNotifications> run_notifications_;
    ScrapingRun* run_ = nullptr;  // a child of the window

    bool closing_confirmed_ = false;
    bool quitting_ = false;
    QString wanted_province_;  // the province list's latest choice
    bool provinces_line_pending_ = false;
    // Children: their work is stopped and waited for when the window goes.
    BackgroundTask* reference_job_ = new BackgroundTask(this);
    BackgroundTask* district_job_ = new BackgroundTask(this);
};

}  // namespace qx
