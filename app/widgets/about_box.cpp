#include "app/widgets/about_box.h"

#include <filesystem>

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "common/app_dir.h"
#include "common/widgets/styles.h"
#include "config/secure_config.h"
#include "contract/map_contract.h"
#include "store/store.h"
#include "update/version.h"

namespace qx {
namespace {

QLabel* line(QVBoxLayout* column, const char* object_name, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(object_name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    column->addWidget(label);
    return label;
}

QString store_text(const Store& store) {
    const QString where = QString::fromStdString(store.location());
    if (std::string(store.backend()) == "embedded") return QStringLiteral("Store: embedded database file %1").arg(where);
    return QStringLiteral("Store: MongoDB server %1").arg(where);
}

}  // namespace

QString configuration_location() {
    const std::filesystem::path dir = application_directory();
    std::error_code ec;
    const std::filesystem::path token = dir / SecureConfig::TOKEN_FILE;
    if (std::filesystem::exists(token, ec)) return QStringLiteral("%1 (enciphered)").arg(QString::fromStdString(token.string()));
    return QStringLiteral("%1 and the process environment")
        .arg(QString::fromStdString((dir / SecureConfig::ENV_FILE).string()));
}

AboutBox::AboutBox(const Store& store, QWidget* parent) : QDialog(parent) {
    setObjectName("about_box");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("About QX5 - Quarrix PRO");
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel("QX5 - Quarrix PRO");
    title->setFont(ui_font("Arial", 14, true));
    column->addWidget(title);
    const VersionInfo version = get_version_info();
    line(column, "about_version",
         QStringLiteral("Version %1 (built %2)").arg(QString::fromStdString(version.version),
                                                     QString::fromStdString(version.build_date)));
    line(column, "about_store", store_text(store));
    line(column, "about_contract",
         QStringLiteral("Page contract: %1").arg(QString::fromStdString(describe_contract(map_contract_in_use()))));
    line(column, "about_configuration", QStringLiteral("Configuration: %1").arg(configuration_location()));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setMinimumWidth(460);
}

}  // namespace qx
