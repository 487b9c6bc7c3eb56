#pragma once
// The settings dialog's WhatsApp gateway page: address, instance and API key (masked), saved where
// `quarrix-admin set-gateway` saves them, and a test message whose outcome shows in words. Reading,
// saving and sending run off the UI thread; the page shows their outcome when they end.
#include <memory>

#include <QFutureWatcher>
#include <QWidget>

#include "i18n/language_manager.h"
#include "settings/gateway_settings.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace qx {

class LanguageManager;

class GatewayPanel : public QWidget {
    Q_OBJECT
public:
    GatewayPanel(std::shared_ptr<GatewaySetup> setup, const LanguageManager& languages, QWidget* parent = nullptr);
    ~GatewayPanel() override;

    // On a shared database saving asks first, for the gateway is the whole team's.
    void on_save_click();
    void on_test_click();

    QLineEdit* server_entry() const { return server_entry_; }
    QLineEdit* instance_entry() const { return instance_entry_; }
    QLineEdit* key_entry() const { return key_entry_; }
    QLineEdit* phone_entry() const { return phone_entry_; }
    QPushButton* save_button() const { return save_button_; }
    QPushButton* test_button() const { return test_button_; }
    QLabel* answer_label() const { return answer_label_; }

signals:
    // After each finished reading, saving or test message (tests wait for it).
    void settled();

private:
    // The key's text (`english` when the file lacks it) with its `{name}` placeholders filled.
    QString text(const char* key, const char* english, const NamedValues& values = {}) const;
    // A test message's outcome: sent or not, the HTTP status, and what the answer means.
    QString trial_text(const GatewayTrial& trial) const;
    GatewayFields fields() const;
    void set_busy(bool busy);
    void show_answer(const QString& answer, bool good);

    std::shared_ptr<GatewaySetup> setup_;
    const LanguageManager& languages_;
    QLineEdit* server_entry_ = nullptr;
    QLineEdit* instance_entry_ = nullptr;
    QLineEdit* key_entry_ = nullptr;
    QLineEdit* phone_entry_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* test_button_ = nullptr;
    QLabel* answer_label_ = nullptr;
    QFutureWatcher<void> watcher_;
};

}  // namespace qx
