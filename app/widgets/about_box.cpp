/*
 * Builds the About dialog as a column of selectable, word-wrapped labels: a fixed title, then the
 * version with its build date, the store, the map contract in use and the configuration source.
 * Each text is looked up through the language manager with its named values filled in. The
 * configuration line comes from configuration_location, which prefers the first enciphered token
 * file found over the folders' .env files. A Close button rejects the dialog, which deletes itself
 * once closed.
 */
#include "app/widgets/about_box.h"

#include <filesystem>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/app_dir.h"
#include "common/widgets/styles.h"
#include "config/secure_config.h"
#include "contract/map_contract.h"
#include "i18n/language_manager.h"
#include "store/store.h"
#include "update/version.h"

namespace qx {
namespace {

// Adds one label to the column and returns it; the object name makes the label findable by name,
// and mouse selection lets the reader copy its text.
QLabel* line(QVBoxLayout* column, const char* object_name, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(object_name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    column->addWidget(label);
    return label;
}

// Shorthand for the language manager's text for a key, with its named placeholders filled from
// values.
QString text(const char* key, const NamedValues& values = {}) { return get_language_manager().get(key, std::nullopt, values); }

// Only the exact backend name "embedded" gets the embedded wording; every other backend is
// described with the MongoDB text, and both show the store's location.
QString store_text(const Store& store) {
    const QString where = QString::fromStdString(store.location());
    if (std::string(store.backend()) == "embedded") return text("about.store_embedded", {{"location", where}});
    return text("about.store_mongodb", {{"location", where}});
}

}  // namespace

// Folders are scanned in order and the first existing token file is the only path reported. An
// error from exists is kept in ec and counts as absent, so the scan moves on. With no token
// anywhere, every folder's .env path is listed, joined by the about.configuration_then text; an
// empty folder list gives an empty list.
QString configuration_location(const std::vector<std::filesystem::path>& folders) {
    std::error_code ec;
    for (const auto& folder : folders) {
        const std::filesystem::path token = folder / SecureConfig::TOKEN_FILE;
        if (std::filesystem::exists(token, ec)) {
            return text("about.configuration_enciphered", {{"file", QString::fromStdString(token.string())}});
        }
    }
    QStringList files;
    for (const auto& folder : folders) files << QString::fromStdString((folder / SecureConfig::ENV_FILE).string());
    return text("about.configuration_files", {{"files", files.join(text("about.configuration_then"))}});
}

// Reads the folders that configuration_directories returns.
QString configuration_location() { return configuration_location(configuration_directories()); }

AboutBox::AboutBox(const Store& store, QWidget* parent) : QDialog(parent) {
    setObjectName("about_box");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(text("about.title"));
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel("QX5 - Quarrix PRO");
    title->setFont(ui_font("Arial", 14, true));
    column->addWidget(title);
    const VersionInfo version = get_version_info();
    line(column, "about_version",
         text("about.version", {{"version", QString::fromStdString(version.version)},
                                {"date", QString::fromStdString(version.build_date)}}));
    line(column, "about_store", store_text(store));
    line(column, "about_contract",
         text("about.contract", {{"contract", QString::fromStdString(describe_contract(map_contract_in_use()))}}));
    line(column, "about_configuration", text("about.configuration", {{"location", configuration_location()}}));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setText(text("about.close"));
    column->addWidget(buttons);
    // Close has the reject role, so its rejected signal closes the dialog, which then deletes
    // itself.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setMinimumWidth(460);
}

}  // namespace qx
