#pragma once
// What the history offers on one listing: open its map page or website in the browser, copy its
// phone numbers or e-mail. Only http and https addresses are opened: a stored text is whatever the
// page said, and a file: or javascript: address must not reach the desktop's URL handler.
#include <optional>
#include <vector>

#include <QString>
#include <QUrl>

#include "history/history_document.h"

namespace qx {

enum class ListingAction { OpenMapPage, OpenWebsite, CopyPhone, CopyPhone2, CopyEmail };

// The address as one the browser may open: http or https with a host; a bare "www.x.com" is read
// as https. Nothing for anything else (empty, "N/A", other schemes, no host).
std::optional<QUrl> browsable_url(const QString& text);

// The text the action works on for `document`: the address to open or the value to copy. Nothing
// when the field is missing, empty, "N/A", or an address that may not be opened.
std::optional<QString> listing_action_target(const HistoryDocument& document, ListingAction action);

// The actions the context menu offers, in menu order.
const std::vector<ListingAction>& listing_actions();

}  // namespace qx
