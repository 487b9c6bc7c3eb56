/*
 * Builds the settings dialog over a SettingsManager and writes its controls back on save. Each
 * tab's controls are seeded from the manager as the tab is built. The speed radio buttons change
 * only speed_mode_ and the delay line; nothing reaches the tree until on_save_click validates the
 * mobile prefix and the proxy list, writes each control with set, and ends with one save_settings.
 * on_reset_click replaces the whole tree and saves. The dialog deletes itself on close, and
 * show_settings_dialog keeps at most one open through the caller's QPointer.
 */
#include "settings/widgets/settings_dialog.h"

#include "settings/mobile_prefix.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <exception>
#include <map>

#include "common/widgets/dialogs.h"
#include "settings/widgets/gateway_panel.h"
#include "common/widgets/styles.h"
#include "common/app_dir.h"
#include "common/console.h"
#include "proxy/proxy_entry.h"

namespace qx {
namespace {

// The palette is handed to style_sheet's %1 to %8 in the order of its arg call, not the order
// listed here.
constexpr const char* BACKGROUND = "#F8F9FA";
constexpr const char* PRIMARY = "#2563EB";
constexpr const char* PRIMARY_HOVER = "#1D4ED8";
constexpr const char* DANGER = "#EF4444";
constexpr const char* DANGER_HOVER = "#DC2626";
constexpr const char* DARK = "#1F2937";
constexpr const char* LIGHT = "#E5E7EB";
constexpr const char* DELAY_BACKGROUND = "#F3F4F6";

// SPEED_KEYS and SPEED_TEXTS are read with the same index as SPEED_MODES, so all three must stay
// in the same order.
constexpr std::array<const char*, 4> SPEED_KEYS{"settings.speed_rapid", "settings.speed_fast", "settings.speed_slow",
                                                "settings.speed_turtle"};
constexpr std::array<const char*, 4> SPEED_TEXTS{"Rapid (Fastest)", "Fast (Recommended)", "Slow (Safe)",
                                                 "Turtle (Slowest)"};
// Likewise indexed alongside EVENTS: entry i of each array describes the same event.
constexpr std::array<const char*, 6> EVENT_KEYS{"settings.notify_task_start", "settings.notify_task_stop",
                                                "settings.notify_task_resume", "settings.notify_error",
                                                "settings.notify_task_complete", "settings.notify_system"};
constexpr std::array<const char*, 6> EVENT_TEXTS{"Task Starts", "Task Stops",     "Task Resumes",
                                                 "Errors",      "Task Completes", "System Messages"};

// The dialog's looks; scoped to the dialog, so the main window's buttons keep their own.
QString style_sheet() {
    // QString::arg with several strings fills %1 to %8 in turn: %1 is the background, %2 primary,
    // %5 dark text, %6 light (tabs and card borders), %7 the delay line's background, and %4 and
    // %8 the reset button.
    return QString(
               "QDialog#SettingsDialog { background: %1; }"
               "QTabWidget::pane { border: none; background: %1; }"
               "QTabBar::tab { background: %6; color: %5; padding: 6px 12px; font-family: 'Segoe UI',"
               " 'Liberation Sans', 'DejaVu Sans'; font-size: 10pt; border: none; }"
               "QTabBar::tab:selected { background: %2; color: white; }"
               "QWidget#tab_page { background: %1; }"
               "QFrame#card { background: white; border: 1px solid %6; }"
               "QLabel#heading { color: %5; background: %1; }"
               "QLabel[role=\"section\"] { color: %5; background: %1; border: none; }"
               "QLabel[role=\"description\"] { color: grey; background: white; border: none; }"
               "QLabel#mobile_prefix_label { color: %5; background: white; border: none; }"
               "QLabel#delay_line { color: %5; background: %7; border: none; }"
               "QRadioButton, QCheckBox { color: %5; background: white; border: none; }"
               "QPushButton#save_button { background: %2; color: white; border: none; padding: 6px; }"
               "QPushButton#save_button:hover { background: %3; }"
               "QPushButton#reset_button { background: %4; color: white; border: none; padding: 6px; }"
               "QPushButton#reset_button:hover { background: %8; }")
        .arg(BACKGROUND, PRIMARY, PRIMARY_HOVER, DANGER, DARK, LIGHT, DELAY_BACKGROUND, DANGER_HOVER);
}

// "Consolas" gets monospace fallbacks and a monospace style hint. Any other family gets two sans
// fallbacks after it, so the text still renders where the first family is absent.
QFont font_of(const QString& family, int points, bool bold = false) {
    QFont font;
    if (family == "Consolas") {
        font.setFamilies({"Consolas", "DejaVu Sans Mono", "Liberation Mono"});
        font.setStyleHint(QFont::Monospace);
    } else {
        font.setFamilies({family, "Liberation Sans", "DejaVu Sans"});
    }
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// The card's object name matches the QFrame#card rule, and its spacing is 0, so callers add every
// gap explicitly.
QFrame* make_card(int inner_space) {
    auto* card = new QFrame;
    card->setObjectName("card");
    card->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(inner_space, inner_space, inner_space, inner_space);
    layout->setSpacing(0);
    return card;
}

// The role property is what the QLabel[role=...] rules of the style sheet select on.
QLabel* make_section_title(const QString& text) {
    auto* label = new QLabel(text);
    label->setProperty("role", "section");
    label->setFont(font_of("Segoe UI", 11, true));
    return label;
}

QLabel* make_description(const QString& text) {
    auto* label = new QLabel(text);
    label->setProperty("role", "description");
    label->setFont(font_of("Segoe UI", 9));
    label->setContentsMargins(25, 0, 0, 0);
    return label;
}

// A control 2 above and below and 5 from the left, as the radio buttons and event boxes sit.
void add_option(QVBoxLayout* layout, QWidget* option) {
    option->setFont(font_of("Segoe UI", 10));
    option->setContentsMargins(5, 2, 0, 2);
    layout->addWidget(option);
}

// WA_StyledBackground lets the #tab_page background rule paint a plain QWidget.
QWidget* make_page() {
    auto* page = new QWidget;
    page->setObjectName("tab_page");
    page->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    return page;
}

// A delay as the delay table holds it: 1 stays 1, 0.5 stays 0.5; 0 when missing.
QString delay_text(const ordered_json& delays, const char* name) {
    if (!delays.is_object() || !delays.contains(name)) return "0";
    const ordered_json& value = delays.at(name);
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    // Strings are shown as stored; numbers go through dump, so a stored integer 1 shows as "1" and
    // 0.5 as "0.5", while a float 1.0 would show as "1.0".
    return QString::fromStdString(value.dump());
}


}  // namespace

// speed_mode_ is read before the tabs are built, because build_performance_tab checks the matching
// radio button and fills the delay line from it. The dialog is application-modal only when it has
// a parent.
SettingsDialog::SettingsDialog(QWidget* parent, SettingsManager& settings, LanguageManager& languages,
                               std::shared_ptr<GatewaySetup> gateway)
    : QDialog(parent), settings_(settings), languages_(languages), speed_mode_(settings.get_speed_mode()) {
    setObjectName("SettingsDialog");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(parent ? Qt::ApplicationModal : Qt::NonModal);
    setWindowTitle(text("settings.title", "Settings"));
    setFixedSize(550, 480);
    setStyleSheet(style_sheet());
    // The icon is applied only if the file exists and loads; otherwise the default window icon
    // stays.
    const QString icon_path = QString::fromStdString((application_directory() / "images" / "QXP02.ico").string());
    if (QFile::exists(icon_path)) {
        const QIcon icon(icon_path);
        if (!icon.isNull()) setWindowIcon(icon);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(0);

    auto* heading = new QLabel(text("settings.title", "Settings"));
    heading->setObjectName("heading");
    heading->setFont(font_of("Segoe UI", 16, true));
    layout->addWidget(heading);
    layout->addSpacing(12);

    tabs_ = new QTabWidget;
    tabs_->setObjectName("tabs");
    tabs_->setDocumentMode(true);
    tabs_->addTab(build_performance_tab(), text("settings.performance_tab", "Performance"));
    tabs_->addTab(build_data_tab(), text("settings.data_tab", "Data"));
    tabs_->addTab(build_notifications_tab(), text("settings.notifications_tab", "Notifications"));
    // The gateway page is added only when a setup is given, and sits before the Network tab;
    // addTab reparents the panel to the tab widget.
    if (gateway) {
        gateway_panel_ = new GatewayPanel(std::move(gateway), languages_);
        tabs_->addTab(gateway_panel_, text("settings.gateway_tab", "WhatsApp Gateway"));
    }
    tabs_->addTab(build_network_tab(), text("settings.network_tab", "Network"));
    layout->addWidget(tabs_, 1);
    layout->addSpacing(12);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    reset_button_ = new QPushButton(text("settings.reset_button", "Reset"));
    reset_button_->setObjectName("reset_button");
    reset_button_->setFont(font_of("Segoe UI", 10));
    reset_button_->setMinimumWidth(char_width(reset_button_->font(), 12, 12));
    save_button_ = new QPushButton(text("common.save", "Save"));
    save_button_->setObjectName("save_button");
    save_button_->setFont(font_of("Segoe UI", 10, true));
    save_button_->setMinimumWidth(char_width(save_button_->font(), 10, 12));
    cancel_button_ = new QPushButton(text("common.cancel", "Cancel"));
    cancel_button_->setObjectName("cancel_button");
    cancel_button_->setMinimumWidth(char_width(cancel_button_->font(), 10, 12));
    // Not auto-default, so Enter in a field does not trigger Save, Reset or Cancel.
    for (QPushButton* button : {reset_button_, save_button_, cancel_button_}) {
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
    }
    buttons->addWidget(reset_button_);
    buttons->addStretch(1);
    buttons->addWidget(save_button_);
    buttons->addSpacing(8);
    buttons->addWidget(cancel_button_);
    layout->addLayout(buttons);

    connect(save_button_, &QPushButton::clicked, this, &SettingsDialog::on_save_click);
    connect(cancel_button_, &QPushButton::clicked, this, &SettingsDialog::on_cancel_click);
    connect(reset_button_, &QPushButton::clicked, this, &SettingsDialog::on_reset_click);

    // Centres the dialog on the parent's screen, or on the primary one without a parent; with no
    // screen it stays where Qt placed it.
    if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

QString SettingsDialog::text(const char* key, const char* english) const {
    return languages_.get(key, QString::fromUtf8(english));
}

QWidget* SettingsDialog::build_performance_tab() {
    QWidget* page = make_page();
    auto* page_layout = static_cast<QVBoxLayout*>(page->layout());

    QFrame* speed_card = make_card(12);
    auto* speed_layout = static_cast<QVBoxLayout*>(speed_card->layout());
    speed_layout->addWidget(make_section_title(text("settings.speed_mode", "Speed Mode")));
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    // The initial setChecked runs before the toggled connection is made, so it does not fire the
    // handler; the delay line is filled once at the end of the tab instead.
    for (std::size_t i = 0; i < SPEED_MODES.size(); ++i) {
        auto* button = new QRadioButton(text(SPEED_KEYS[i], SPEED_TEXTS[i]));
        button->setObjectName(QString("speed_") + SPEED_MODES[i]);
        button->setChecked(speed_mode_ == SPEED_MODES[i]);
        group->addButton(button);
        add_option(speed_layout, button);
        speed_buttons_[i] = button;
        const std::string mode = SPEED_MODES[i];
        // In the exclusive group, the button being left emits toggled(false), which is ignored.
        // Only the newly checked mode updates speed_mode_ and the delay line.
        connect(button, &QRadioButton::toggled, this, [this, mode](bool checked) {
            if (!checked) return;
            speed_mode_ = mode;
            update_delay_info();
        });
    }
    page_layout->addWidget(speed_card);

    QFrame* delay_card = make_card(10);
    auto* delay_layout = static_cast<QVBoxLayout*>(delay_card->layout());
    delay_layout->addWidget(make_section_title(text("settings.current_delays", "Current Delays:")));
    delay_layout->addSpacing(5);
    delay_line_ = new QLabel;
    delay_line_->setObjectName("delay_line");
    delay_line_->setFont(font_of("Consolas", 9));
    delay_line_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    delay_line_->setContentsMargins(0, 5, 0, 5);
    delay_layout->addWidget(delay_line_);
    page_layout->addWidget(delay_card);

    QFrame* browser_card = make_card(10);
    auto* browser_row = new QHBoxLayout;
    auto* browser_label = new QLabel(text("settings.browser_count", "Browsers at once:"));
    browser_label->setFont(font_of("Segoe UI", 9));
    browser_count_spin_ = new QSpinBox;
    browser_count_spin_->setObjectName("browser_count");
    // The lowest value stands for "auto": sized for the machine when a run starts.
    browser_count_spin_->setRange(SettingsManager::kAutoBrowsers, SettingsManager::kMaxBrowsers);
    browser_count_spin_->setSpecialValueText(text("settings.browser_count_auto", "Auto"));
    // get_browser_count returns kAutoBrowsers (0) for "auto", which the spin box shows as its
    // special text.
    browser_count_spin_->setValue(settings_.get_browser_count());
    browser_label->setBuddy(browser_count_spin_);
    browser_row->addWidget(browser_label);
    browser_row->addWidget(browser_count_spin_);
    browser_row->addStretch(1);
    static_cast<QVBoxLayout*>(browser_card->layout())->addLayout(browser_row);
    lean_browser_checkbox_ = new QCheckBox(text("settings.lean_browser", "Lean browsers: no images"));
    lean_browser_checkbox_->setObjectName("lean_browser");
    lean_browser_checkbox_->setFont(font_of("Segoe UI", 9));
    lean_browser_checkbox_->setChecked(settings_.is_lean_browser_enabled());
    static_cast<QVBoxLayout*>(browser_card->layout())->addWidget(lean_browser_checkbox_);
    page_layout->addWidget(browser_card);
    page_layout->addStretch(1);

    // Needs delay_line_ and speed_mode_. With a stored mode outside SPEED_MODES, no radio button
    // is checked, and the line shows zeros because get_delays finds no table.
    update_delay_info();
    return page;
}

QWidget* SettingsDialog::build_data_tab() {
    QWidget* page = make_page();
    auto* page_layout = static_cast<QVBoxLayout*>(page->layout());

    QFrame* email_card = make_card(12);
    auto* email_layout = static_cast<QVBoxLayout*>(email_card->layout());
    email_checkbox_ = new QCheckBox(text("settings.email_collection", "Collect Email Addresses"));
    email_checkbox_->setObjectName("collect_emails");
    email_checkbox_->setFont(font_of("Segoe UI", 10));
    email_checkbox_->setChecked(settings_.is_email_collection_enabled());
    email_layout->addWidget(email_checkbox_);
    email_layout->addWidget(make_description(text("settings.email_collection_desc", "Collect emails when available")));
    email_layout->addSpacing(8);
    make_up_emails_checkbox_ = new QCheckBox(text("settings.make_up_emails", "Make up an address when the website shows none"));
    make_up_emails_checkbox_->setObjectName("make_up_emails");
    make_up_emails_checkbox_->setFont(font_of("Segoe UI", 10));
    // On when the tree lacks the key, and saving writes the key only when the box differs from
    // that.
    make_up_emails_checkbox_->setChecked(settings_.is_email_making_up_enabled());
    email_layout->addWidget(make_up_emails_checkbox_);
    email_layout->addWidget(make_description(
        text("settings.make_up_emails_desc", "info@ and the website's domain, marked as made up in the records")));
    page_layout->addWidget(email_card);

    QFrame* mobile_card = make_card(12);
    auto* mobile_layout = static_cast<QVBoxLayout*>(mobile_card->layout());
    mobile_only_checkbox_ = new QCheckBox(text("settings.mobile_only", "Mobile Numbers Only"));
    mobile_only_checkbox_->setObjectName("mobile_only");
    mobile_only_checkbox_->setFont(font_of("Segoe UI", 10));
    mobile_only_checkbox_->setChecked(settings_.is_mobile_only_enabled());
    mobile_layout->addWidget(mobile_only_checkbox_);
    mobile_layout->addWidget(make_description(text("settings.mobile_only_desc", "Filter landlines")));
    mobile_layout->addSpacing(8);
    auto* prefix_row = new QHBoxLayout;
    prefix_row->setContentsMargins(25, 0, 0, 0);
    prefix_row->setSpacing(8);
    auto* prefix_label = new QLabel(text("settings.mobile_prefix", "Mobile Prefix:"));
    prefix_label->setObjectName("mobile_prefix_label");
    prefix_label->setFont(font_of("Segoe UI", 9));
    // Shows the stored prefix as is; it is checked only on save, and only when the mobile filter
    // is on.
    mobile_prefix_entry_ = new QLineEdit(QString::fromStdString(settings_.get_mobile_prefix()));
    mobile_prefix_entry_->setObjectName("mobile_prefix");
    mobile_prefix_entry_->setFont(font_of("Segoe UI", 9));
    mobile_prefix_entry_->setFixedWidth(char_width(mobile_prefix_entry_->font(), 12, 8));
    prefix_label->setBuddy(mobile_prefix_entry_);
    prefix_row->addWidget(prefix_label);
    prefix_row->addWidget(mobile_prefix_entry_);
    prefix_row->addStretch(1);
    mobile_layout->addLayout(prefix_row);
    mobile_layout->addSpacing(8);
    skip_closed_checkbox_ = new QCheckBox(text("settings.skip_closed", "Skip permanently closed places"));
    skip_closed_checkbox_->setObjectName("skip_closed");
    skip_closed_checkbox_->setFont(font_of("Segoe UI", 10));
    skip_closed_checkbox_->setChecked(settings_.is_skip_closed_enabled());
    mobile_layout->addWidget(skip_closed_checkbox_);
    mobile_layout->addWidget(make_description(
        text("settings.skip_closed_desc", "Places the map marks as permanently closed are counted as filtered")));
    page_layout->addWidget(mobile_card);
    page_layout->addStretch(1);
    return page;
}

QWidget* SettingsDialog::build_notifications_tab() {
    QWidget* page = make_page();
    auto* page_layout = static_cast<QVBoxLayout*>(page->layout());

    QFrame* whatsapp_card = make_card(12);
    auto* whatsapp_layout = static_cast<QVBoxLayout*>(whatsapp_card->layout());
    whatsapp_checkbox_ = new QCheckBox(text("settings.whatsapp_enabled", "WhatsApp Notifications"));
    whatsapp_checkbox_->setObjectName("whatsapp_enabled");
    whatsapp_checkbox_->setFont(font_of("Segoe UI", 10));
    whatsapp_checkbox_->setChecked(settings_.is_whatsapp_enabled());
    whatsapp_layout->addWidget(whatsapp_checkbox_);
    // Each change of the WhatsApp box enables or disables the event boxes.
    connect(whatsapp_checkbox_, &QCheckBox::toggled, this, &SettingsDialog::toggle_notification_checkboxes);
    page_layout->addWidget(whatsapp_card);

    QFrame* events_card = make_card(12);
    auto* events_layout = static_cast<QVBoxLayout*>(events_card->layout());
    events_layout->addWidget(make_section_title(text("settings.notify_events", "Notification Events:")));
    events_layout->addSpacing(5);
    for (std::size_t i = 0; i < EVENTS.size(); ++i) {
        auto* box = new QCheckBox(text(EVENT_KEYS[i], EVENT_TEXTS[i]));
        box->setObjectName(QString("notify_") + EVENTS[i]);
        // should_notify returns false whenever WhatsApp is off, so in that case every event box
        // starts unchecked, whatever the stored switch.
        box->setChecked(settings_.should_notify(EVENTS[i]));
        add_option(events_layout, box);
        event_checkboxes_[i] = box;
    }
    page_layout->addWidget(events_card);
    page_layout->addStretch(1);

    // Sets the boxes' initial enabled state, since toggled fires only on later changes.
    toggle_notification_checkboxes();
    return page;
}

QWidget* SettingsDialog::build_network_tab() {
    QWidget* page = make_page();
    auto* page_layout = static_cast<QVBoxLayout*>(page->layout());
    QFrame* card = make_card(12);
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    layout->addWidget(make_section_title(text("settings.proxies", "Proxies")));
    layout->addSpacing(5);
    auto* description = make_description(
        text("settings.proxies_desc", "One a line: http://host:port, https://host:port, socks4://host:port or "
                                      "socks5://host:port. Each browser starts on the next one in turn. Empty: "
                                      "the browsers connect directly. E-mail lookups always go direct."));
    description->setContentsMargins(0, 0, 0, 0);
    description->setWordWrap(true);
    layout->addWidget(description);
    layout->addSpacing(8);
    proxies_edit_ = new QPlainTextEdit;
    proxies_edit_->setObjectName("proxies");
    proxies_edit_->setFont(font_of("Consolas", 9));
    // No wrapping, so each visual line is one entry.
    proxies_edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QStringList lines;
    // One stored entry per line; non-text entries were already dropped by get_proxies.
    for (const auto& entry : settings_.get_proxies()) lines << QString::fromStdString(entry);
    proxies_edit_->setPlainText(lines.join('\n'));
    layout->addWidget(proxies_edit_, 1);
    page_layout->addWidget(card, 1);
    return page;
}

// Fills entries with the non-blank, trimmed lines even when the list is refused. parse_proxy_list
// judges the whole list, and only the first problem is reported, with the entry as shown and a
// reason looked up by refusal kind.
bool SettingsDialog::proxy_entries(std::vector<std::string>& entries) {
    entries.clear();
    for (const QString& line : proxies_edit_->toPlainText().split('\n')) {
        const QString entry = line.trimmed();
        if (!entry.isEmpty()) entries.push_back(entry.toStdString());
    }
    const ProxyList list = parse_proxy_list(entries);
    if (list.ok()) return true;
    // Built once on first use; maps each refusal kind to a translation key and its English
    // fallback.
    static const std::map<ProxyRefusal, std::pair<const char*, const char*>> reasons = {
        {ProxyRefusal::Credentials,
         {"settings.proxy_credentials",
          "A proxy with a user name and password cannot be used: the browser takes a proxy only on its command "
          "line, which cannot carry them. Let the proxy admit this computer by its address instead."}},
        {ProxyRefusal::UnknownScheme, {"settings.proxy_scheme", "The scheme must be http, https, socks4 or socks5."}},
        {ProxyRefusal::NoHost, {"settings.proxy_host", "The host is missing."}},
        {ProxyRefusal::BadPort, {"settings.proxy_port", "The port must be a number from 1 to 65535."}},
        {ProxyRefusal::ExtraParts, {"settings.proxy_path", "Only scheme://host:port, without a path."}},
        {ProxyRefusal::Malformed, {"settings.proxy_malformed", "Not an address of the form scheme://host:port."}},
    };
    const ProxyListProblem& first = list.problems.front();
    const auto& [key, english] = reasons.at(first.refusal);
    const QString message = languages_.get("settings.proxy_invalid", QString("This proxy cannot be used: {entry}"),
                                           {{"entry", first.shown}}) +
                            "\n\n" + text(key, english);
    dialogs().error(this, text("common.error", "Error"), message);
    // The edit sits in the card and the card in the tab page, so its grandparent is the Network
    // tab to switch to.
    tabs_->setCurrentWidget(proxies_edit_->parentWidget()->parentWidget());
    proxies_edit_->setFocus();
    return false;
}

// Returns nullptr for a mode not in SPEED_MODES; event_checkbox below does the same for EVENTS.
QRadioButton* SettingsDialog::speed_button(const std::string& mode) const {
    for (std::size_t i = 0; i < SPEED_MODES.size(); ++i) {
        if (mode == SPEED_MODES[i]) return speed_buttons_[i];
    }
    return nullptr;
}

QCheckBox* SettingsDialog::event_checkbox(const std::string& event) const {
    for (std::size_t i = 0; i < EVENTS.size(); ++i) {
        if (event == EVENTS[i]) return event_checkboxes_[i];
    }
    return nullptr;
}

// Reads the manager's delay table for the mode chosen in the dialog, even if it is not saved yet;
// missing values show as 0.
void SettingsDialog::update_delay_info() {
    const ordered_json delays = settings_.get_delays(speed_mode_);
    delay_line_->setText(QString("  Scroll: %1s  |  Click: %2s  |  Page Load: %3s")
                             .arg(delay_text(delays, "scroll"), delay_text(delays, "click"),
                                  delay_text(delays, "page_load")));
}

// The boxes are disabled rather than cleared: they keep their checks and are still written on
// save.
void SettingsDialog::toggle_notification_checkboxes() {
    const bool enabled = whatsapp_checkbox_->isChecked();
    for (QCheckBox* box : event_checkboxes_) box->setEnabled(enabled);
}

void SettingsDialog::on_save_click() {
    const QString error_title = text("common.error", "Error");
    // Refused before anything is stored while the mobile filter is on: it could not compare with
    // such a prefix. With the filter off the prefix is not used, and the rest is saved with it.
    if (mobile_only_checkbox_->isChecked() && !is_valid_mobile_prefix(mobile_prefix_entry_->text().toStdString())) {
        dialogs().error(this, error_title,
                        text("settings.mobile_prefix_invalid",
                             "The mobile prefix must be \"+\" followed by digits (for example +905), or empty."));
        mobile_prefix_entry_->setFocus();
        return;
    }
    // A refused proxy list returns here, after its error dialog, before any setting is changed.
    std::vector<std::string> proxies;
    if (!proxy_entries(proxies)) return;
    // set throws std::invalid_argument when a path runs through a non-object in the tree, for
    // example a file that holds "network": 5. The catch reports it, and values set before it stay
    // in memory unsaved.
    try {
        // set_speed_mode saves the file at once, so the new mode is on disk even if a later step
        // fails.
        settings_.set_speed_mode(speed_mode_);
        // Like the browser count: written only once it differs, so a file without it stays so.
        if (proxies != settings_.get_proxies()) settings_.set("network.proxies", proxies);
        // Written only once it differs from what is in force, so a file without it stays without it.
        if (browser_count_spin_->value() != settings_.get_browser_count()) {
            // Auto is written as the text "auto", because get_browser_count would clamp an integer
            // 0 to 1.
            const int count = browser_count_spin_->value();
            settings_.set("performance.browser_count",
                          count == SettingsManager::kAutoBrowsers ? ordered_json("auto") : ordered_json(count));
        }
        // The getter's fallback counts as the current value: with the key absent and the box left
        // on, nothing is written.
        if (lean_browser_checkbox_->isChecked() != settings_.is_lean_browser_enabled()) {
            settings_.set("performance.lean_browser", lean_browser_checkbox_->isChecked());
        }
        // Written unconditionally, unlike the keys written only when they differ; this key and the
        // next two are in the default tree anyway.
        settings_.set("data_collection.collect_emails", email_checkbox_->isChecked());
        if (make_up_emails_checkbox_->isChecked() != settings_.is_email_making_up_enabled()) {
            settings_.set("data_collection.make_up_emails", make_up_emails_checkbox_->isChecked());
        }
        settings_.set("data_collection.mobile_only", mobile_only_checkbox_->isChecked());
        // Saved as typed, untrimmed; with the filter off, even a prefix that fails the check is
        // kept.
        settings_.set("data_collection.mobile_prefix", mobile_prefix_entry_->text().toStdString());
        // Written only once it differs, so a file without it stays without it.
        if (skip_closed_checkbox_->isChecked() != settings_.is_skip_closed_enabled()) {
            settings_.set("data_collection.skip_closed", skip_closed_checkbox_->isChecked());
        }
        settings_.set("notifications.whatsapp_enabled", whatsapp_checkbox_->isChecked());
        // Every event switch is written, including the checks of the disabled boxes while WhatsApp
        // is off.
        for (std::size_t i = 0; i < EVENTS.size(); ++i) {
            settings_.set(std::string("notifications.notify_on.") + EVENTS[i], event_checkboxes_[i]->isChecked());
        }
        // One save covers everything set above; on success the dialog confirms and closes, which
        // deletes it.
        if (settings_.save_settings()) {
            dialogs().information(this, text("common.success", "Success"),
                                  text("settings.save_success", "Settings saved successfully!"));
            close();
            return;
        }
        // A failed save has already printed its reason on the console; the dialog shows a generic
        // message and stays open.
        dialogs().error(this, error_title,
                        languages_.get("settings.save_error", QString("Failed to save settings"),
                                       {{"error", "Unknown error"}}));
    } catch (const std::exception& failure) {
        dialogs().error(this, error_title,
                        languages_.get("settings.save_error", QString("Failed to save settings"),
                                       {{"error", std::string(failure.what())}}));
    }
}

void SettingsDialog::on_cancel_click() { close(); }

// Declining returns with nothing changed; on yes the dialog closes rather than refreshing its
// controls.
void SettingsDialog::on_reset_click() {
    if (!dialogs().ask_yes_no(this, text("common.confirm", "Confirm"),
                              text("settings.reset_confirm", "Reset all settings to defaults?"))) {
        return;
    }
    settings_.reset_to_defaults();
    dialogs().information(this, text("common.success", "Success"),
                          text("settings.reset_success", "Settings reset to defaults!"));
    close();
}

// The QPointer clears itself when the dialog is deleted on close, so a later call builds a new
// one. While one is open, it is raised and returned, and the gateway setup passed in is not used.
// A constructor exception is logged and shown, and nullptr is returned.
QWidget* show_settings_dialog(QWidget* parent, QPointer<QWidget>& settings_window,
                                     SettingsManager& settings, LanguageManager& languages,
                                     std::shared_ptr<GatewaySetup> gateway) {
    if (settings_window) {
        settings_window->raise();
        settings_window->activateWindow();
        return settings_window;
    }
    try {
        auto* dialog = new SettingsDialog(parent, settings, languages, std::move(gateway));
        settings_window = dialog;
        dialog->show();
        return dialog;
    } catch (const std::exception& failure) {
        console_line(std::string("[ERROR] Failed to open settings: ") + failure.what());
        dialogs().error(parent, languages.get("common.error"),
                        QString("Failed to open settings: %1").arg(QString::fromUtf8(failure.what())));
        return nullptr;
    }
}

}  // namespace qx
