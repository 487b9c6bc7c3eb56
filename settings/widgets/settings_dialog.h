#pragma once
// The window in which the operator edits the settings store: speed mode (with the delays of the
// chosen mode), e-mail collection, mobile-only with its prefix, WhatsApp and its six event switches,
// and the proxies the browsers take turns on.
// Controls reach the store only through Save; Cancel and the close button write nothing.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>

#include "i18n/language_manager.h"
#include "settings/gateway_settings.h"
#include "settings/settings_manager.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace qx {

class GatewayPanel;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr std::array<const char*, 4> SPEED_MODES{"rapid", "fast", "slow", "turtle"};
    static constexpr std::array<const char*, 6> EVENTS{"task_start", "task_stop",     "task_resume",
                                                       "error",      "task_complete", "system"};

    // Built from the store's current values. With a parent the dialog is application-modal, so
    // the rest of the application receives no input while it is open. Deletes itself when closed.
    // Message boxes go through qx::dialogs(). With `gateway`, a page sets up and tries the WhatsApp
    // gateway (it saves on its own button: the gateway is not a setting of this workstation).
    explicit SettingsDialog(QWidget* parent = nullptr, SettingsManager& settings = get_settings_manager(),
                            LanguageManager& languages = get_language_manager(),
                            std::shared_ptr<GatewaySetup> gateway = nullptr);

    // The delay line for the selected mode: "  Scroll: 1s  |  Click: 0.5s  |  Page Load: 2s".
    void update_delay_info();
    // Event boxes enabled while WhatsApp is ticked; their ticks are never changed.
    void toggle_notification_checkboxes();
    void on_save_click();
    void on_cancel_click();
    void on_reset_click();

    // The mode Save hands to set_speed_mode: the chosen radio button's, or the stored text when it
    // is none of the four (then no button is selected and Save leaves it as it is).
    const std::string& selected_speed_mode() const { return speed_mode_; }

    QTabWidget* tabs() const { return tabs_; }
    QRadioButton* speed_button(const std::string& mode) const;
    QLabel* delay_line() const { return delay_line_; }
    QCheckBox* email_checkbox() const { return email_checkbox_; }
    QCheckBox* make_up_emails_checkbox() const { return make_up_emails_checkbox_; }
    QCheckBox* skip_closed_checkbox() const { return skip_closed_checkbox_; }
    QCheckBox* mobile_only_checkbox() const { return mobile_only_checkbox_; }
    QLineEdit* mobile_prefix_entry() const { return mobile_prefix_entry_; }
    QSpinBox* browser_count_spin() const { return browser_count_spin_; }
    QCheckBox* lean_browser_checkbox() const { return lean_browser_checkbox_; }
    QCheckBox* whatsapp_checkbox() const { return whatsapp_checkbox_; }
    // The Network tab's proxy list, one entry a line (`network.proxies`).
    QPlainTextEdit* proxies_edit() const { return proxies_edit_; }
    QCheckBox* event_checkbox(const std::string& event) const;
    QPushButton* save_button() const { return save_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QPushButton* reset_button() const { return reset_button_; }
    GatewayPanel* gateway_panel() const { return gateway_panel_; }

private:
    QString text(const char* key, const char* english) const;
    QWidget* build_performance_tab();
    QWidget* build_data_tab();
    QWidget* build_notifications_tab();
    QWidget* build_network_tab();
    // The proxy list's lines that hold an entry, trimmed; an error box and false when one of them
    // cannot be used.
    bool proxy_entries(std::vector<std::string>& entries);

    SettingsManager& settings_;
    LanguageManager& languages_;
    std::string speed_mode_;
    QTabWidget* tabs_ = nullptr;
    std::array<QRadioButton*, 4> speed_buttons_{};
    QLabel* delay_line_ = nullptr;
    QCheckBox* email_checkbox_ = nullptr;
    QCheckBox* make_up_emails_checkbox_ = nullptr;
    QCheckBox* skip_closed_checkbox_ = nullptr;
    QCheckBox* mobile_only_checkbox_ = nullptr;
    QLineEdit* mobile_prefix_entry_ = nullptr;
    QSpinBox* browser_count_spin_ = nullptr;
    QCheckBox* lean_browser_checkbox_ = nullptr;
    QCheckBox* whatsapp_checkbox_ = nullptr;
    std::array<QCheckBox*, 6> event_checkboxes_{};
    QPlainTextEdit* proxies_edit_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* reset_button_ = nullptr;
    GatewayPanel* gateway_panel_ = nullptr;
};

// The main window's Settings button: raises the open dialog, or opens a new one owned by `parent`
// and remembered in `settings_window`. A failure shows an error box titled with `common.error` and
// "Failed to open settings: {error}", and goes to the console. Answers the window (nullptr on failure).
QWidget* show_settings_dialog(QWidget* parent, QPointer<QWidget>& settings_window,
                                     SettingsManager& settings = get_settings_manager(),
                                     LanguageManager& languages = get_language_manager(),
                                     std::shared_ptr<GatewaySetup> gateway = nullptr);

}  // namespace qx
