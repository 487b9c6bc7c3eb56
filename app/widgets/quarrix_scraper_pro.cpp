#include "app/widgets/quarrix_scraper_pro.h"

#include <algorithm>
#include <iostream>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QScreen>
#include <QSpinBox>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QThread>
#include <QTime>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include "app/activity_log_format.h"
#include "app/console_password.h"
#include "app/console_redirector.h"
#include "app/record_export.h"
#include "app/reference_data.h"
#include "common/ui_channel.h"
#include "app/widgets/debug_console.h"
#include "common/widgets/dialogs.h"
#include "app/widgets/mini_screen.h"
#include "common/widgets/styles.h"
#include "common/app_dir.h"
#include "common/background_task.h"
#include "common/console.h"
#include "common/text.h"
#include "common/widgets/task_progress.h"
#include "history/widgets/data_history_viewer.h"
#include "i18n/language_manager.h"
#include "i18n/widgets/language_selector.h"
#include "notify/gateway_setup.h"
#include "notify/notification_sender.h"
#include "notify/run_notifications.h"
#include "notify/whatsapp_manager.h"
#include "settings/settings_manager.h"
#include "settings/widgets/settings_dialog.h"
#include "config/secure_config.h"
#include "store/task_manager.h"
#include "update/update_checker.h"
#include "update/widgets/update_notification_window.h"

namespace qx {

const QString QuarrixScraperPro::ALL_PROVINCES = QStringLiteral("⚠ ALL PROVINCES (WARNING: Very long process!)");

namespace {

QString app_file(const std::filesystem::path& relative) {
    return QString::fromStdString((application_directory() / relative).string());
}

QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(ui_font("Arial", 10, true));
    return label;
}

QPushButton* styled_button(const QString& text, ButtonStyle style, int width_chars) {
    auto* button = new QPushButton(text);
    apply_button_style(button, style, width_chars);
    return button;
}

QPushButton* plain_button(const QString& text, int width_chars) {
    auto* button = new QPushButton(text);
    button->setMinimumWidth(char_width(button, width_chars, 16));
    return button;
}

// Sorting by character code: UTF-8 byte order is code point order.
bool code_point_less(const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); }

std::string debug_console_password() {
    try {
        return get_config("DEBUG_CONSOLE_PASSWORD");
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Configuration unreadable: ") + e.what());
        return {};
    }
}

}  // namespace

// --- construction -------------------------------------------------------------------------------

QuarrixScraperPro::QuarrixScraperPro(OperatorProfile user_data_in, std::string terminal_id_in, QWidget* parent)
    : QWidget(parent), ui_(std::make_shared<UiChannel>(this)) {
    // 1. The window.
    setWindowTitle("QX5 - Quarrix PRO");
    setFixedSize(1200, 800);
    const QString icon = app_file("images/QXP02.ico");
    if (QFile::exists(icon)) setWindowIcon(QIcon(icon));

    // 2. Who runs it, on which installation.
    user_data = std::move(user_data_in);
    terminal_id = std::move(terminal_id_in);

    // 3. Shared services and the sector list.
    language_manager = &get_language_manager();
    settings_manager = &get_settings_manager();
    SECTORS = language_manager->load_sectors();

    // 4. Styles and colours.
    setup_styles();

    // 5. Database manager, notifier (which switches the shared language manager to its current
    // language, so the messages follow the window), checkpoint store.
    mongodb_manager = make_store();
    // The gateway document is read with the databases, off the UI thread (see connect_databases).
    WhatsAppOptions whatsapp_options;
    whatsapp_options.load_config_now = false;
    run_notifications_ = std::make_shared<RunNotifications>(
        std::make_unique<WhatsAppManager>(std::nullopt, whatsapp_options),
        std::optional<ordered_json>(user_data.to_json()), terminal_id, thread_safe_log());
    task_manager = std::make_shared<TaskManager>();

    // 6. The run; the streams in force now are the ones the debug console gives back.
    run_ = new ScrapingRun(mongodb_manager, user_data.id, terminal_id, run_notifications_, task_manager, this);
    ConsoleTee::instance();  // the streams' tee, once for the process

    // 7. Layout and texts; the window shows what the run says.
    create_modern_gui();
    update_ui_texts();
    connect_run();

    // 8. Keys.
    bind_keys();

    // 9. Databases and the province list.
    connect_databases();

    // 10. Update check.
    if (update_check_on_start) check_for_updates_async();
}

QuarrixScraperPro::~QuarrixScraperPro() {
    // Nothing another thread posts may reach the window from here on; a run still going ends now,
    // with its browser.
    ui_->detach();
    run_->disconnect(this);
    run_->end_for_exit();
    join_update_checks();
    if (run_notifications_) run_notifications_->close();
    // Whatever way the window goes, the process's streams must not point into it afterwards.
    if (debug_console) ConsoleTee::instance().detach();
}

void QuarrixScraperPro::setup_styles() {
    colors = ColorRecord{};
    use_fusion_style();
    setStyleSheet(button_style_sheet(colors) +
                  QStringLiteral("QGroupBox { border: 1px solid #BDC3C7; border-radius: 4px; margin-top: 10px;"
                                 " padding-top: 6px; }\n"
                                 "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; color: %1; }\n")
                      .arg(colors.primary));
}

void QuarrixScraperPro::bind_keys() {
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
    if (std::string(mongodb_manager->backend()) != "embedded") return QString::fromUtf8(mongodb_text);
    return QStringLiteral("Failed to open the database file %1\n\n%2")
        .arg(QString::fromStdString(mongodb_manager->location()), QString::fromStdString(mongodb_manager->last_error()));
}

void QuarrixScraperPro::connect_databases() {
    log(text("log_messages.connecting_databases"), LogLevel::Info);
    // The window answers while a database server is slow or away; the lists fill in afterwards.
    reference_job_->run([this, store = mongodb_manager, notifications = run_notifications_](TaskControl&)
                            -> BackgroundTask::Continuation {
        const bool regiona = store->connect_regiona();
        const bool quarrix = regiona && store->connect_quarrix();
        auto provinces = quarrix ? store->get_provinces() : std::vector<ProvinceRecord>{};
        if (quarrix) notifications->load_gateway_config();
        return [this, regiona, quarrix, provinces = std::move(provinces)]() mutable {
            on_databases_connected(regiona, quarrix, std::move(provinces));
        };
    });
}

void QuarrixScraperPro::on_databases_connected(bool regiona, bool quarrix, std::vector<ProvinceRecord> provinces) {
    if (!regiona) {
        log(text("log_messages.failed_regiona"), LogLevel::Error);
        dialogs().error(this, "Database Error", database_error_text("Failed to connect to MongoDB databases!"));
        return;
    }
    log(text("log_messages.connected_regiona"), LogLevel::Success);
    if (!quarrix) {
        log(text("log_messages.failed_quarrix"), LogLevel::Error);
        dialogs().error(this, "Database Error", database_error_text("Failed to connect to Quarrix database!"));
        return;
    }
    log(text("log_messages.connected_quarrix"), LogLevel::Success);
    show_provinces(std::move(provinces));
    offer_interrupted_run();
}

void QuarrixScraperPro::offer_interrupted_run() {
    const auto interrupted = run_->interrupted_run();
    if (!interrupted) return;
    QStringList buttons{QStringLiteral("Resume"), QStringLiteral("Discard")};
    if (interrupted->failed > 0) buttons.insert(1, QStringLiteral("Resume and retry failed"));
    const int answer = dialogs().ask_buttons(this, QStringLiteral("Interrupted run"),
                                             QString::fromStdString(interrupted->offer_text()), buttons);
    if (answer < 0) return;
    const QString chosen = buttons[answer];
    if (chosen == QLatin1String("Discard")) {
        run_->discard_interrupted_run();
        log(QStringLiteral("Interrupted run discarded"), LogLevel::Info);
        return;
    }
    run_->resume(*interrupted, chosen != QLatin1String("Resume"));
}

bool QuarrixScraperPro::ask_to_quit() {
    const QString title = language_manager->get("common.exit_title", QStringLiteral("Quit"));
    const QString message = language_manager->get("common.exit_message", QStringLiteral("Do you want to quit?"));
    return dialogs().ask_ok_cancel(this, title, message);
}

void QuarrixScraperPro::quit_confirmed() {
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
    closing_confirmed_ = true;
    if (close_window) close();
    emit closed();
}

void QuarrixScraperPro::hide_secondary_windows() {
    if (debug_console) close_debug_console();
    if (mini_screen) {
        mini_screen->hide();
        mini_screen->deleteLater();
        mini_screen = nullptr;
    }
    // Every other secondary window goes with the main window.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow()) {
            child->hide();
            child->deleteLater();
        }
    }
}

bool QuarrixScraperPro::on_closing() {
    if (!ask_to_quit()) return false;
    quit_confirmed();
    return true;
}

void QuarrixScraperPro::closeEvent(QCloseEvent* event) {
    if (closing_confirmed_) {
        event->accept();
        return;
    }
    if (!ask_to_quit()) {
        event->ignore();
        return;
    }
    if (run_->worker_active()) {
        // Closed by finish_closing once the run has ended.
        event->ignore();
        quit_confirmed();
        return;
    }
    quitting_ = true;
    hide_secondary_windows();
    event->accept();
    finish_closing(false);
}

void QuarrixScraperPro::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) on_minimize();
}

// --- layout -------------------------------------------------------------------------------------

void QuarrixScraperPro::create_modern_gui() {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(15, 15, 15, 15);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(1, 1);
    // The panels take the height the fixed window leaves, so the control panel and the status bar
    // always stay in view.
    grid->setRowStretch(2, 1);
    create_header(grid);
    create_settings_panel(grid);
    create_results_panel(grid);
    create_control_panel(grid);
    create_status_bar(grid);
    name_widgets();
}

void QuarrixScraperPro::name_widgets() {
#define QX_NAME(member) member->setObjectName(QStringLiteral(#member))
    QX_NAME(logo_label);
    QX_NAME(title_label);
    QX_NAME(subtitle_label);
    QX_NAME(language_selector);
    QX_NAME(settings_button);
    QX_NAME(settings_frame);
    QX_NAME(country_label);
    QX_NAME(country_combo);
    QX_NAME(province_label);
    QX_NAME(province_combo);
    QX_NAME(district_label);
    QX_NAME(district_listbox);
    QX_NAME(select_all_button);
    QX_NAME(clear_districts_button);
    QX_NAME(sector_label);
    QX_NAME(sector_search_entry);
    QX_NAME(sector_search_hint);
    QX_NAME(sector_listbox);
    QX_NAME(add_sector_button);
    QX_NAME(remove_sector_button);
    QX_NAME(max_scroll_label);
    QX_NAME(max_scroll_spinbox);
    QX_NAME(headless_checkbox);
    QX_NAME(stats_frame);
    QX_NAME(progress_label);
    QX_NAME(progress_bar);
    QX_NAME(log_frame);
    QX_NAME(clear_log_button);
    QX_NAME(copy_log_button);
    QX_NAME(log_text);
    QX_NAME(start_button);
    QX_NAME(pause_button);
    QX_NAME(resume_button);
    QX_NAME(stop_button);
    QX_NAME(export_button);
    QX_NAME(history_button);
    QX_NAME(status_label);
    QX_NAME(terminal_label);
#undef QX_NAME
    for (const auto& [key, label] : stat_values) label->setObjectName(QString::fromStdString("stat_" + key));
    for (const auto& [key, label] : stat_labels) label->setObjectName(QString::fromStdString("stat_label_" + key));
}

void QuarrixScraperPro::create_header(QGridLayout* grid) {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 15);
    row->setSpacing(10);

    logo_label = new QLabel;
    logo_label->setObjectName("logo_label");
    const QString logo = app_file("images/QX Sarı.png");
    QImage image;
    if (QFile::exists(logo) && image.load(logo)) {
        logo_label->setPixmap(QPixmap::fromImage(image.scaled(48, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        row->addWidget(logo_label);
    } else {
        logo_label->hide();
    }

    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    title_label = new QLabel("QX5 - Quarrix PRO");
    title_label->setFont(ui_font("Arial", 20, true));
    title_label->setStyleSheet(QStringLiteral("color: %1;").arg(colors.primary));
    subtitle_label = new QLabel("Professional Business Data Collection System");
    subtitle_label->setFont(ui_font("Arial", 10));
    subtitle_label->setStyleSheet(QStringLiteral("color: %1;").arg(colors.dark));
    titles->addWidget(title_label);
    titles->addWidget(subtitle_label);
    row->addLayout(titles);
    row->addStretch(1);

    language_selector = new LanguageSelector(*language_manager, [this] { update_ui_texts(); });
    row->addWidget(language_selector);
    settings_button = styled_button("Settings", ButtonStyle::Primary, 12);
    row->addWidget(settings_button);
    connect(settings_button, &QPushButton::clicked, this, &QuarrixScraperPro::show_settings_dialog);

    grid->addWidget(header, 0, 0, 1, 2);
}

void QuarrixScraperPro::create_settings_panel(QGridLayout* grid) {
    settings_frame = new QGroupBox("Search Settings");
    auto* form = new QGridLayout(settings_frame);
    form->setContentsMargins(10, 10, 10, 10);
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(6);

    const auto field_width = [](QWidget* w) { w->setFixedWidth(char_width(w, 28, 24)); };

    country_label = caption("Country:");
    country_combo = new QComboBox;
    country_combo->addItems({"Turkey", "Germany", "USA", "UK"});
    country_combo->setCurrentIndex(0);
    field_width(country_combo);
    form->addWidget(country_label, 0, 0);
    form->addWidget(country_combo, 0, 1);
    connect(country_combo, &QComboBox::textActivated, this, &QuarrixScraperPro::on_country_changed);

    province_label = caption("Province:");
    province_combo = new QComboBox;
    field_width(province_combo);
    form->addWidget(province_label, 1, 0);
    form->addWidget(province_combo, 1, 1);
    connect(province_combo, &QComboBox::textActivated, this, &QuarrixScraperPro::on_province_changed);

    district_label = caption("Districts:");
    district_listbox = new QListWidget;
    district_listbox->setSelectionMode(QAbstractItemView::MultiSelection);
    district_listbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    field_width(district_listbox);
    district_listbox->setMinimumHeight(district_listbox->fontMetrics().height() * 6);
    district_listbox->setMaximumHeight(district_listbox->fontMetrics().height() * 8 + 8);
    form->addWidget(district_label, 2, 0, Qt::AlignTop);
    form->addWidget(district_listbox, 2, 1);

    auto* district_buttons = new QHBoxLayout;
    select_all_button = plain_button("Select All", 12);
    clear_districts_button = plain_button("Clear", 12);
    district_buttons->addWidget(select_all_button);
    district_buttons->addWidget(clear_districts_button);
    district_buttons->addStretch(1);
    form->addLayout(district_buttons, 3, 1);
    connect(select_all_button, &QPushButton::clicked, this, &QuarrixScraperPro::select_all_districts);
    connect(clear_districts_button, &QPushButton::clicked, this, &QuarrixScraperPro::clear_districts);

    sector_label = caption("Sector:");
    auto* sector_box = new QVBoxLayout;
    sector_box->setSpacing(3);
    sector_search_entry = new QLineEdit;
    field_width(sector_search_entry);
    sector_search_hint = new QLabel("Type to search...");
    sector_search_hint->setFont(ui_font("Arial", 8));
    sector_search_hint->setStyleSheet("color: grey;");
    sector_listbox = new QListWidget;
    sector_listbox->setSelectionMode(QAbstractItemView::MultiSelection);
    sector_listbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    field_width(sector_listbox);
    sector_listbox->setMinimumHeight(sector_listbox->fontMetrics().height() * 6);
    sector_listbox->setMaximumHeight(sector_listbox->fontMetrics().height() * 10 + 8);
    auto* sector_buttons = new QHBoxLayout;
    add_sector_button = plain_button("+ Add New", 12);
    remove_sector_button = plain_button("- Remove", 12);
    sector_buttons->addWidget(add_sector_button);
    sector_buttons->addWidget(remove_sector_button);
    sector_buttons->addStretch(1);
    sector_box->addWidget(sector_search_entry);
    sector_box->addWidget(sector_search_hint);
    sector_box->addWidget(sector_listbox);
    sector_box->addLayout(sector_buttons);
    sector_box->addStretch(1);
    form->addWidget(sector_label, 4, 0, Qt::AlignTop);
    form->addLayout(sector_box, 4, 1);
    connect(sector_search_entry, &QLineEdit::textChanged, this, &QuarrixScraperPro::filter_sectors);
    connect(add_sector_button, &QPushButton::clicked, this, &QuarrixScraperPro::add_new_sector);
    connect(remove_sector_button, &QPushButton::clicked, this, &QuarrixScraperPro::remove_sector);
    refill_sectors(SECTORS);

    // Hidden options: runs use 20 scroll passes, and a hidden browser unless the operator, after
    // Ctrl+Shift+F2, clears the box.
    max_scroll_label = caption("Max Scroll:");
    max_scroll_spinbox = new QSpinBox;
    max_scroll_spinbox->setRange(5, 50);
    max_scroll_spinbox->setValue(20);
    form->addWidget(max_scroll_label, 5, 0);
    form->addWidget(max_scroll_spinbox, 5, 1);
    max_scroll_label->hide();
    max_scroll_spinbox->hide();

    headless_checkbox = new QCheckBox("Headless Mode (background)");
    headless_checkbox->setChecked(true);
    form->addWidget(headless_checkbox, 6, 0, 1, 2);
    headless_checkbox->hide();

    form->setRowStretch(4, 1);
    grid->addWidget(settings_frame, 1, 0, 2, 1);
    // 7 pixels between the settings panel and the results panel.
    grid->setHorizontalSpacing(7);
}

std::pair<QLabel*, QLabel*> QuarrixScraperPro::create_stat_card(QWidget* parent, QGridLayout* row,
                                                                const QString& label, const QString& value,
                                                                const QString& color, int column) {
    auto* card = new QFrame(parent);
    card->setFrameShape(QFrame::StyledPanel);
    card->setFrameShadow(QFrame::Raised);
    card->setLineWidth(1);
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(8, 6, 8, 6);
    box->setSpacing(2);
    auto* caption_label = new QLabel(label);
    caption_label->setFont(ui_font("Arial", 8));
    caption_label->setStyleSheet("color: grey;");
    auto* value_label = new QLabel(value);
    value_label->setFont(ui_font("Arial", 14, true));
    value_label->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    box->addWidget(caption_label);
    box->addWidget(value_label);
    row->addWidget(card, 0, column);
    row->setColumnStretch(column, 1);
    return {value_label, caption_label};
}

void QuarrixScraperPro::create_results_panel(QGridLayout* grid) {
    auto* panel = new QWidget;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    stats_frame = new QGroupBox("Statistics");
    auto* stats = new QVBoxLayout(stats_frame);
    stats->setContentsMargins(10, 10, 10, 10);
    auto* cards = new QGridLayout;
    cards->setHorizontalSpacing(5);
    const struct {
        const char* key;
        const char* caption;
        const char* value;
        QString color;
    } card_defs[] = {
        {"total_collected", "Total Collected", "0", colors.secondary},
        {"total_saved_to_db", "Saved to DB", "0", colors.success},
        {"duplicates_skipped", "Duplicates Skipped", "0", colors.warning},
        {"current_district", "Current District", "-", colors.dark},
    };
    int index = 0;
    for (const auto& def : card_defs) {
        auto [value, label] = create_stat_card(stats_frame, cards, def.caption, def.value, def.color, index++);
        stat_values[def.key] = value;
        stat_labels[def.key] = label;
    }
    stats->addLayout(cards);
    progress_label = new QLabel("Ready to start");
    progress_label->setFont(ui_font("Arial", 9));
    progress_bar = new QProgressBar;
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setTextVisible(false);
    progress_bar->setMinimumWidth(400);
    stats->addWidget(progress_label);
    stats->addWidget(progress_bar);
    column->addWidget(stats_frame);

    log_frame = new QGroupBox("Activity Log");
    auto* log_box = new QVBoxLayout(log_frame);
    log_box->setContentsMargins(5, 5, 5, 5);
    auto* log_buttons = new QHBoxLayout;
    log_buttons->addStretch(1);
    clear_log_button = plain_button("Clear", 8);
    copy_log_button = plain_button("Copy", 8);
    log_buttons->addWidget(clear_log_button);
    log_buttons->addWidget(copy_log_button);
    log_box->addLayout(log_buttons);
    log_text = new QPlainTextEdit;
    log_text->setObjectName("log_text");
    log_text->setReadOnly(true);
    log_text->setFont(mono_font(9));
    log_text->setStyleSheet(QStringLiteral("QPlainTextEdit#log_text { background-color: %1; color: %2; }")
                                .arg(kLogBackground, kLogPlainColor));
    log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_box->addWidget(log_text, 1);
    // The view shows the log: what was written before it existed, then every new entry (queued to
    // this thread when written on another).
    for (const LogEntry& entry : activity_log_->entries()) append_log_line(entry);
    connect(activity_log_, &ActivityLog::appended, this, &QuarrixScraperPro::append_log_line);
    column->addWidget(log_frame, 1);
    connect(clear_log_button, &QPushButton::clicked, this, &QuarrixScraperPro::clear_log);
    connect(copy_log_button, &QPushButton::clicked, this, &QuarrixScraperPro::copy_log_to_clipboard);

    grid->addWidget(panel, 1, 1, 2, 1);
}

void QuarrixScraperPro::create_control_panel(QGridLayout* grid) {
    auto* panel = new QWidget;
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(10, 20, 10, 10);
    row->setSpacing(5);
    start_button = styled_button("START SCRAPING", ButtonStyle::Success, 20);
    pause_button = styled_button("PAUSE", ButtonStyle::Warning, 15);
    resume_button = styled_button("RESUME", ButtonStyle::Primary, 15);
    stop_button = styled_button("STOP", ButtonStyle::Danger, 15);
    export_button = styled_button("EXPORT TO EXCEL", ButtonStyle::Primary, 20);
    history_button = styled_button("VIEW DATA HISTORY", ButtonStyle::Primary, 20);
    pause_button->setEnabled(false);
    resume_button->setEnabled(false);
    stop_button->setEnabled(false);
    row->addWidget(start_button);
    row->addWidget(pause_button);
    row->addWidget(resume_button);
    row->addWidget(stop_button);
    row->addStretch(1);
    row->addWidget(history_button);
    row->addWidget(export_button);
    connect(start_button, &QPushButton::clicked, this, &QuarrixScraperPro::start_scraping);
    connect(pause_button, &QPushButton::clicked, this, &QuarrixScraperPro::pause_scraping);
    connect(resume_button, &QPushButton::clicked, this, &QuarrixScraperPro::resume_scraping);
    connect(stop_button, &QPushButton::clicked, this, &QuarrixScraperPro::stop_scraping);
    connect(export_button, &QPushButton::clicked, this, &QuarrixScraperPro::export_to_excel);
    connect(history_button, &QPushButton::clicked, this, &QuarrixScraperPro::open_data_history);
    grid->addWidget(panel, 3, 0, 1, 2);
}

void QuarrixScraperPro::create_status_bar(QGridLayout* grid) {
    auto* bar = new QFrame;
    bar->setFrameShape(QFrame::Panel);
    bar->setFrameShadow(QFrame::Sunken);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(20);
    status_label = new QLabel("Ready");
    status_label->setFont(ui_font("Arial", 9, true));
    status_label->setStyleSheet(QStringLiteral("color: %1;").arg(colors.success));
    terminal_label = new QLabel;
    terminal_label->setFont(ui_font("Arial", 9));
    terminal_label->setStyleSheet(QStringLiteral("color: %1;").arg(colors.secondary));
    if (!terminal_id.empty()) {
        terminal_label->setText(text("status_bar.terminal_id") + " " +
                                QString::fromStdString(terminal_id.substr(0, 8)) + "...");
    } else {
        terminal_label->setText(text("status_bar.terminal_na"));
    }
    row->addWidget(status_label);
    row->addWidget(terminal_label);
    row->addStretch(1);
    auto* holder = new QWidget;
    auto* holder_box = new QVBoxLayout(holder);
    holder_box->setContentsMargins(0, 10, 0, 0);
    holder_box->addWidget(bar);
    grid->addWidget(holder, 4, 0, 1, 2);
}

void QuarrixScraperPro::update_ui_texts() {
    const QString title = text("main_window.title");
    setWindowTitle(title);
    title_label->setText(title);
    subtitle_label->setText(text("main_window.subtitle"));
    settings_frame->setTitle(text("main_window.settings_title"));
    country_label->setText(text("main_window.country_label"));
    province_label->setText(text("main_window.province_label"));
    district_label->setText(text("main_window.district_label"));
    sector_label->setText(text("main_window.sector_label"));
    max_scroll_label->setText(text("main_window.max_scroll_label"));
    headless_checkbox->setText(text("main_window.headless_mode"));
    select_all_button->setText(text("main_window.select_all_districts"));
    clear_districts_button->setText(text("main_window.clear_districts"));
    add_sector_button->setText(text("main_window.add_sector"));
    remove_sector_button->setText(text("main_window.remove_sector"));
    sector_search_hint->setText(text("main_window.sector_search_hint"));
    stats_frame->setTitle(text("main_window.stats_title"));
    stat_labels["total_collected"]->setText(text("main_window.stats_total_collected"));
    stat_labels["total_saved_to_db"]->setText(text("main_window.stats_saved_to_db"));
    stat_labels["duplicates_skipped"]->setText(text("main_window.stats_duplicates_skipped"));
    stat_labels["current_district"]->setText(text("main_window.stats_current_district"));
    const QString idle = text("main_window.status_idle");
    progress_label->setText(idle);
    status_label->setText(idle);
    log_frame->setTitle(text("main_window.log_title"));
    clear_log_button->setText(text("main_window.clear_log"));
    copy_log_button->setText(text("main_window.copy_log"));
    start_button->setText(start_button_label());
    pause_button->setText(text("main_window.button_pause").toUpper());
    resume_button->setText(text("main_window.button_resume").toUpper());
    stop_button->setText(text("main_window.button_stop").toUpper());
    export_button->setText(text("main_window.button_export").toUpper());
    history_button->setText(text("main_window.button_view_history").toUpper());

    // The sector list of the (new) language; added or removed sectors and the selection go.
    SECTORS = language_manager->load_sectors();
    refill_sectors(SECTORS);
}

// --- provinces, districts, country ----------------------------------------------------------------

void QuarrixScraperPro::load_provinces() {
    reference_job_->run([this, store = mongodb_manager](TaskControl&) -> BackgroundTask::Continuation {
        return [this, provinces = store->get_provinces()]() mutable { show_provinces(std::move(provinces)); };
    });
}

void QuarrixScraperPro::show_provinces(std::vector<ProvinceRecord> provinces) {
    if (provinces.empty()) return;
    all_provinces_data = std::move(provinces);
    QStringList entries{ALL_PROVINCES};
    for (const auto& p : all_provinces_data) entries << QString::fromStdString(p.name);
    province_combo->clear();
    province_combo->addItems(entries);
    province_combo->setCurrentIndex(1);
    // Said after the first province's districts, as the log has always read.
    provinces_line_pending_ = true;
    on_province_changed(province_combo->currentText());
}

void QuarrixScraperPro::on_province_changed(const QString& province) {
    if (province.isEmpty()) return;
    if (run_->running()) {
        log(QStringLiteral("⚠ Cannot change province while scraping is active!"), LogLevel::Warning);
        return;
    }
    district_listbox->clear();
    wanted_province_ = province;
    request_districts();
}

namespace {
// The district rows of one choice of the province list, read off the UI thread.
struct DistrictRows {
    bool found = false;  // a single province that the reference data no longer names: nothing
    std::vector<std::pair<std::string, std::string>> rows;  // (province, district)
};

DistrictRows read_district_rows(Store& store, const std::string& province, bool all,
                                const std::vector<ProvinceRecord>& provinces) {
    DistrictRows out;
    if (all) {
        // One query for all provinces; province by province only when that fails.
        out.found = true;
        const auto districts = districts_of_provinces(store, provinces);
        for (std::size_t i = 0; i < provinces.size(); ++i) {
            const auto list = districts ? (*districts)[i] : store.get_districts(provinces[i].key());
            for (const auto& d : list) out.rows.emplace_back(provinces[i].name, d.name);
        }
        return out;
    }
    for (const auto& p : store.get_provinces()) {
        if (p.name != province) continue;
        out.found = true;
        for (const auto& d : store.get_districts(p.key())) out.rows.emplace_back(p.name, d.name);
        break;
    }
    return out;
}
}  // namespace

void QuarrixScraperPro::request_districts() {
    // One read at a time; the one under way asks again for the latest choice when it ends.
    if (district_job_->busy()) return;
    const QString province = wanted_province_;
    const bool all = province == ALL_PROVINCES;
    district_job_->run([this, store = mongodb_manager, province, all,
                       provinces = all_provinces_data](TaskControl&) -> BackgroundTask::Continuation {
        auto rows = std::make_shared<DistrictRows>(read_district_rows(*store, to_std(province), all, provinces));
        return [this, province, all, rows] {
            if (province != wanted_province_) return request_districts();
            show_districts(province, all, rows->found, rows->rows);
        };
    });
}

void QuarrixScraperPro::show_districts(const QString& province, bool all, bool found,
                                       const std::vector<std::pair<std::string, std::string>>& rows) {
    district_listbox->clear();
    for (const auto& [p, d] : rows) add_district_row(p, d, all);
    const int count = static_cast<int>(rows.size());
    if (all) {
        district_listbox->selectAll();
        log(language_manager->get("log_messages.all_provinces_selected", std::nullopt, {{"count", count}}), LogLevel::Warning);
        log(language_manager->get("log_messages.all_districts_auto", std::nullopt, {{"count", count}}), LogLevel::Warning);
        log(text("log_messages.warning_long_process"), LogLevel::Warning);
    } else if (found) {
        log(language_manager->get("log_messages.loaded_districts", std::nullopt, {{"count", count}, {"province", province}}),
            LogLevel::Info);
    }
    if (provinces_line_pending_) {
        provinces_line_pending_ = false;
        log(language_manager->get("log_messages.loaded_provinces", std::nullopt,
                                  {{"count", static_cast<int>(all_provinces_data.size())}}),
            LogLevel::Info);
    }
}

bool QuarrixScraperPro::loading_lists() const { return reference_job_->busy() || district_job_->busy(); }

void QuarrixScraperPro::on_country_changed(const QString& country) {
    if (run_->running()) {
        log(QStringLiteral("⚠ Cannot change country while scraping is active!"), LogLevel::Warning);
        return;
    }
    log(language_manager->get("log_messages.country_changed", std::nullopt, {{"country", country}}), LogLevel::Info);
}

void QuarrixScraperPro::select_all_districts() { district_listbox->selectAll(); }
void QuarrixScraperPro::clear_districts() { district_listbox->clearSelection(); }

void QuarrixScraperPro::add_district_row(const std::string& province, const std::string& district, bool with_province) {
    const QString name = QString::fromStdString(district);
    auto* item = new QListWidgetItem(with_province ? QString::fromStdString(province) + " / " + name : name);
    // The run searches by these, never by the row's text.
    item->setData(kProvinceRole, QString::fromStdString(province));
    item->setData(kDistrictRole, name);
    district_listbox->addItem(item);
}

std::vector<RunLocation> QuarrixScraperPro::selected_district_locations() const {
    std::vector<RunLocation> locations;
    for (int i = 0; i < district_listbox->count(); ++i) {
        const QListWidgetItem* item = district_listbox->item(i);
        if (!item->isSelected()) continue;
        const QVariant province = item->data(kProvinceRole), district = item->data(kDistrictRole);
        locations.push_back({province.isValid() ? to_std(province.toString()) : to_std(province_combo->currentText()),
                             district.isValid() ? to_std(district.toString()) : to_std(item->text())});
    }
    return locations;
}

QStringList QuarrixScraperPro::selected_district_rows() const {
    QStringList rows;
    for (int i = 0; i < district_listbox->count(); ++i) {
        if (district_listbox->item(i)->isSelected()) rows << district_listbox->item(i)->text();
    }
    return rows;
}

QStringList QuarrixScraperPro::selected_sector_rows() const {
    QStringList rows;
    for (int i = 0; i < sector_listbox->count(); ++i) {
        if (sector_listbox->item(i)->isSelected()) rows << sector_listbox->item(i)->text();
    }
    return rows;
}

int QuarrixScraperPro::max_scroll() const { return max_scroll_spinbox->value(); }
bool QuarrixScraperPro::headless() const { return headless_checkbox->isChecked(); }

// --- sectors ------------------------------------------------------------------------------------

void QuarrixScraperPro::refill_sectors(const QStringList& sectors) {
    sector_listbox->clear();
    sector_listbox->addItems(sectors);
}

void QuarrixScraperPro::filter_sectors() {
    // Letter case is ignored, the Turkish dotted capital İ included (see fold_for_search).
    const QString search = fold_for_search(sector_search_entry->text());
    QStringList shown;
    for (const QString& sector : SECTORS) {
        if (fold_for_search(sector).contains(search)) shown << sector;
    }
    refill_sectors(shown);
}

void QuarrixScraperPro::add_new_sector() {
    const auto answer = dialogs().get_text(this, "Add New Sector", "Enter new sector name:");
    if (!answer) return;
    const QString new_sector = answer->trimmed();
    if (new_sector.isEmpty()) return;
    if (SECTORS.contains(new_sector, Qt::CaseSensitive)) {
        dialogs().information(this, "Sector Exists", QStringLiteral("Sector '%1' already exists!").arg(new_sector));
        return;
    }
    SECTORS.append(new_sector);
    std::sort(SECTORS.begin(), SECTORS.end(), code_point_less);
    refill_sectors(SECTORS);
    log(QStringLiteral("Added new sector: %1").arg(new_sector), LogLevel::Success);
}

void QuarrixScraperPro::remove_sector() {
    int row = -1;
    for (int i = 0; i < sector_listbox->count(); ++i) {
        if (sector_listbox->item(i)->isSelected()) {
            row = i;
            break;
        }
    }
    if (row < 0) {
        dialogs().warning(this, "No Selection", "Please select a sector to remove!");
        return;
    }
    const QString sector = sector_listbox->item(row)->text();
    if (!dialogs().ask_yes_no(this, "Confirm Removal",
                              QStringLiteral("Are you sure you want to remove:\n'%1'?").arg(sector))) {
        return;
    }
    SECTORS.removeOne(sector);
    delete sector_listbox->takeItem(row);
    log(QStringLiteral("Removed sector: %1").arg(sector), LogLevel::Info);
}

void QuarrixScraperPro::toggle_headless_mode_visibility() {
    try {
        if (headless_checkbox->isVisibleTo(this)) {
            headless_checkbox->hide();
            log(QStringLiteral("VTA Görünürlük Modu: Gizlendi"), LogLevel::Info);
        } else {
            headless_checkbox->show();
            log(QStringLiteral("VTA Görünürlük Modu: Gösteriliyor (Yetkili Erişim)"), LogLevel::Warning);
        }
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Headless mode toggle failed: ") + e.what());
    }
}

// --- activity log -------------------------------------------------------------------------------

void QuarrixScraperPro::log(const std::string& message, LogLevel level) { log(QString::fromStdString(message), level); }

void QuarrixScraperPro::log(const QString& message, LogLevel level) { activity_log_->append(message, level); }

LogCallback QuarrixScraperPro::thread_safe_log() {
    // Holds the log, not the window: the log outlives every line's way to the window.
    QPointer<ActivityLog> log = activity_log_;
    return [log](const std::string& message, LogLevel level) {
        if (log) log->append(QString::fromStdString(message), level);
    };
}

void QuarrixScraperPro::show_counters(const RunCounters& counters) {
    stat_values.at("total_collected")->setText(QString::number(counters.total_collected));
    stat_values.at("total_saved_to_db")->setText(QString::number(counters.total_saved_to_db));
    stat_values.at("duplicates_skipped")->setText(QString::number(counters.duplicates_skipped));
}

void QuarrixScraperPro::append_log_line(const LogEntry& entry) {
    QTextCharFormat format;
    const LogLevelStyle style = log_level_style(entry.level);
    format.setForeground(QColor(style.color));
    if (style.bold) format.setFontWeight(QFont::Bold);
    QTextCursor cursor(log_text->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(log_prefix(entry.time.time()) + entry.text + QLatin1Char('\n'), format);
    log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
}

void QuarrixScraperPro::clear_log() {
    activity_log_->clear();
    log_text->clear();
    log(QStringLiteral("Activity log cleared"), LogLevel::Info);
}

void QuarrixScraperPro::copy_log_to_clipboard() {
    QString content = log_text->toPlainText();
    if (!content.endsWith(QLatin1Char('\n'))) content += QLatin1Char('\n');
    QGuiApplication::clipboard()->setText(content);
    dialogs().information(this, "Success", "Log content copied to clipboard!");
}

// --- debug console ------------------------------------------------------------------------------

void QuarrixScraperPro::open_debug_console() {
    if (debug_console) {
        debug_console->show();
        debug_console->raise();
        debug_console->activateWindow();
        return;
    }
    const auto answer = dialogs().get_text(this, "Debug Console", "Enter password:", true);
    const std::string password = debug_console_password();
    // No built-in password: without a configured one the console stays shut.
    if (!answer || !console_password_matches(answer->toStdString(), password)) {
        dialogs().error(this, "Access Denied", "Incorrect password!");
        return;
    }
    auto* console = new DebugConsole(colors, this);
    console->on_close = [this] { close_debug_console(); };
    console->on_clear = [this] { clear_console(); };
    debug_console = console;
    console_text = console->text_area();
    console->show();

    redirect_console_output();

    write_to_console("=== Debug Console Activated ===\n");
    write_to_console("Time: " + QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss") + "\n");
    write_to_console("Terminal ID: " + QString::fromStdString(terminal_id) + "\n");
    write_to_console("=== Streaming terminal outputs ===\n\n");
}

void QuarrixScraperPro::redirect_console_output() {
    QPointer<QPlainTextEdit> target = console_text;
    QObject* ui = this;
    // Appends on the UI thread; other threads post (to the window; a post after it is gone is dropped).
    auto sink = [target, ui](const std::string& chunk) {
        const QString text = QString::fromUtf8(chunk.data(), static_cast<qsizetype>(chunk.size()));
        if (QThread::currentThread() == ui->thread()) {
            if (target) DebugConsole::append(target, text);
            return;
        }
        QMetaObject::invokeMethod(
            ui, [target, text] { if (target) DebugConsole::append(target, text); }, Qt::QueuedConnection);
    };
    std::cout.flush();
    std::cerr.flush();
    ConsoleTee::instance().attach(sink);
}

void QuarrixScraperPro::write_to_console(const QString& message) {
    if (console_text) DebugConsole::append(console_text, message);
}

void QuarrixScraperPro::clear_console() {
    if (!console_text) return;
    console_text->clear();
    write_to_console("=== Console Cleared ===\n");
}

void QuarrixScraperPro::close_debug_console() {
    std::cout.flush();
    std::cerr.flush();
    ConsoleTee::instance().detach();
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
    connect(run_, &ScrapingRun::log_line, this, [this](const QString& message, LogLevel level) { log(message, level); });
    connect(run_, &ScrapingRun::counters_changed, this, &QuarrixScraperPro::show_counters);
    connect(run_, &ScrapingRun::district_changed, this, [this](const QString& row, qint64 index, qint64 count) {
        stat_values.at("current_district")->setText(QStringLiteral("%1 (%2/%3)").arg(row).arg(index).arg(count));
    });
    connect(run_, &ScrapingRun::progress_changed, progress_bar, &QProgressBar::setValue);
    connect(run_, &ScrapingRun::completed, status_label, [this] { status_label->setText(QStringLiteral("Status: Completed")); });
    connect(run_, &ScrapingRun::location_changed, this, [this](const QString& location) {
        if (mini_screen) mini_screen->set_location(location);
    });
    connect(run_, &ScrapingRun::state_changed, this, &QuarrixScraperPro::update_button_states);
}

void QuarrixScraperPro::start_scraping() {
    // One worker at a time: a stopped run may still be finishing.
    if (run_->running() || run_->worker_active()) return;
    const QStringList districts = selected_district_rows();
    if (districts.isEmpty()) {
        dialogs().warning(this, "Warning", "Please select at least one district!");
        return;
    }
    const QStringList sectors = selected_sector_rows();
    if (sectors.isEmpty()) {
        dialogs().warning(this, "Warning", "Please select at least one sector!");
        return;
    }
    RunParameters params;
    params.province = to_std(province_combo->currentText());
    params.all_provinces = province_combo->currentIndex() == 0 && province_combo->currentText() == ALL_PROVINCES;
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
    if (!run_->running()) return;
    if (!dialogs().ask_yes_no(this, "Confirm", "Are you sure you want to stop scraping?")) return;
    run_->stop();
}

QString QuarrixScraperPro::start_button_label() const {
    if (run_->stopping()) return language_manager->get("main_window.button_stopping", QStringLiteral("Stopping...")).toUpper();
    return text("main_window.button_start").toUpper();
}

void QuarrixScraperPro::update_button_states() {
    const bool running = run_->running();
    const bool paused = run_->paused();
    const bool stopping = run_->stopping();
    start_button->setEnabled(!running && !stopping);
    start_button->setText(start_button_label());
    pause_button->setEnabled(running && !paused);
    resume_button->setEnabled(running && paused);
    stop_button->setEnabled(running);
    country_combo->setEnabled(!running);
    province_combo->setEnabled(!running);
}

// --- secondary windows --------------------------------------------------------------------------

void QuarrixScraperPro::export_to_excel() {
    // The read and the writing run on a worker; one export at a time.
    for (const RecordExport* job : findChildren<RecordExport*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (job->running()) return;
    }
    RecordExportHooks hooks;
    hooks.log = [this](const QString& message, LogLevel level) { log(message, level); };
    hooks.information = [this](const QString& title, const QString& text) { dialogs().information(this, title, text); };
    hooks.warning = [this](const QString& title, const QString& text) { dialogs().warning(this, title, text); };
    hooks.error = [this](const QString& title, const QString& text) { dialogs().error(this, title, text); };
    hooks.save_file_name = [this](const QString& name, const QString& filter) {
        return dialogs().get_save_file_name(this, QStringLiteral("Save As"), name, filter);
    };
    auto* job = new RecordExport(mongodb_manager, user_data.id, std::move(hooks), this);
    show_task_progress(this, job->task(), QStringLiteral("Exporting to Excel..."), QStringLiteral("Cancel"));
    connect(job, &RecordExport::finished, job, &QObject::deleteLater);
    job->start();
}

void QuarrixScraperPro::open_data_history() {
    qx::open_data_history(data_history_window, this, mongodb_manager, user_data.id, terminal_id, colors);
}

void QuarrixScraperPro::show_settings_dialog() {
    qx::show_settings_dialog(this, settings_window, qx::get_settings_manager(), qx::get_language_manager(),
                             std::make_shared<qx::StoreGatewaySetup>());
}

void QuarrixScraperPro::check_for_updates_async() {
    qx::check_for_updates_async(
        this, [this](const UpdateCheckResult& result) { show_update_window(result); }, thread_safe_log());
}

void QuarrixScraperPro::show_update_window(const UpdateCheckResult& result) {
    UpdateWindowColors window_colors;
    window_colors.success = colors.success;
    window_colors.dark = colors.dark;
    window_colors.danger = colors.danger;
    window_colors.success_hover = colors.success_hover;
    window_colors.button_style_sheet = button_style_sheet(colors);
    show_update_notification(this, result, thread_safe_log(), window_colors);
}

// --- mini screen --------------------------------------------------------------------------------

void QuarrixScraperPro::on_minimize() {
    if (!isMinimized()) return;
    // After the state change has been applied: minimising shows the window again at its end.
    QMetaObject::invokeMethod(
        this, [this] { if (isMinimized()) create_mini_screen(); }, Qt::QueuedConnection);
}

void QuarrixScraperPro::create_mini_screen() {
    if (mini_screen) return;
    hide();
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
    connect(mini, &MiniScreen::restore_requested, this, &QuarrixScraperPro::restore_from_mini, Qt::QueuedConnection);
    mini_screen = mini;
    mini->show();
}

namespace {
// Division rounded down, also for a screen smaller than the window.
int floor_half(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }
}  // namespace

void QuarrixScraperPro::restore_from_mini() {
    if (mini_screen) {
        mini_screen->hide();
        mini_screen->deleteLater();
        mini_screen = nullptr;
    }
    showNormal();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + floor_half(area.width() - width()), area.y() + floor_half(area.height() - height()));
    }
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace qx
