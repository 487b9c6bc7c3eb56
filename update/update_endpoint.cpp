#include <exception>

#include <QString>
#include <QStringList>
#include <QUrl>

#include "common/console.h"
#include "config/secure_config.h"
#include "update/update_checker.h"

namespace qx {

namespace {

// Path put on an address whose path is empty or just "/".
constexpr const char* kEndpointPath = "/admin/version_api.php";

bool loopback_host(const QString& host) {
    const QString h = host.toLower();
    // Covers the name localhost, any subdomain of it, and the IPv6 loopback as QUrl reports it,
    // without brackets.
    if (h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost")) || h == QLatin1String("::1")) {
        return true;
    }
    const QStringList parts = h.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        if (!ok || value < 0 || value > 255) return false;
    }
    return parts[0] == QLatin1String("127");
}

}  // namespace

std::string default_update_api_url() {
    // A deployment setting without a default: no address means the check is skipped.
    try {
        return get_config("UPDATE_API_URL");
    } catch (const std::exception& error) {
        console_line(std::string("[Update Check] Could not read the configuration: ") + error.what());
        // An empty string here leads resolve_update_address to skip the check instead of refusing
        // it.
        return {};
    }
}

bool is_loopback_host(const std::string& host) { return loopback_host(QString::fromStdString(host)); }

UpdateAddress resolve_update_address(const std::string& configured) {
    UpdateAddress address;
    QString text = QString::fromStdString(configured).trimmed();
    // Whitespace-only text counts as empty and gives no status change and no reason.
    if (text.isEmpty()) return address;
    const std::string shown = text.toStdString();
    const auto refuse = [&](const std::string& why) {
        address.status = UpdateAddress::Status::Refused;
        address.reason = "[Update Check] UPDATE_API_URL " + shown + " is refused: " + why;
        return address;
    };
    if (!text.contains(QLatin1String("://"))) text.prepend(QStringLiteral("https://"));
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return refuse("it is not a web address");
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        if (!loopback_host(url.host())) {
            return refuse("plain http:// is allowed only for this machine (localhost); use https://");
        }
    } else if (scheme != QLatin1String("https")) {
        return refuse("only https:// addresses are asked");
    }
    if (url.path().isEmpty() || url.path() == QLatin1String("/")) url.setPath(QString::fromLatin1(kEndpointPath));
    address.status = UpdateAddress::Status::Usable;
    // The stored text is percent-encoded, so it can be sent as is.
    address.url = url.toString(QUrl::FullyEncoded).toStdString();
    return address;
}

}  // namespace qx
