#pragma once
// Handing an address to the desktop's opener (xdg-open). It is started with this program's
// environment minus the configuration keys and what a .env file put there, so the browser it
// starts cannot read the database password or a gateway key from its environment.
#include <functional>

#include <QUrl>

namespace qx {

// Web pages only (http, https, with a host); false when the address is none or the opener did not start.
bool open_in_default_browser(const QUrl& url);

// What opens an address; replaceable for tests.
using OpenUrlFn = std::function<bool(const QUrl& url)>;

}  // namespace qx
