/*
 * Opens a web address with xdg-open as a detached child whose environment comes from
 * child_process_environment.
 */
#include "config/desktop_opener.h"

#include <QProcess>

#include "config/secure_config.h"

namespace qx {

bool open_in_default_browser(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        return false;
    }
    QProcess opener;
    opener.setProgram(QStringLiteral("xdg-open"));
    opener.setArguments({url.toString(QUrl::FullyEncoded)});
    opener.setProcessEnvironment(child_process_environment());
    return opener.startDetached();
}

}  // namespace qx
