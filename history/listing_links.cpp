#include "history/listing_links.h"

namespace qx {

std::optional<QUrl> browsable_url(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("N/A")) return std::nullopt;
    QUrl url(trimmed, QUrl::StrictMode);
    if (url.isValid() && url.scheme().isEmpty() && trimmed.startsWith(QLatin1String("www."), Qt::CaseInsensitive)) {
        url = QUrl(QStringLiteral("https://") + trimmed, QUrl::StrictMode);
    }
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

std::optional<QString> listing_action_target(const HistoryDocument& document, ListingAction action) {
    const auto field = [&](const char* name) -> std::optional<QString> {
        const QString value = QString::fromStdString(document.text_of(field_key(name))).trimmed();
        if (value.isEmpty() || value == QLatin1String("N/A")) return std::nullopt;
        return value;
    };
    const auto address = [&](const char* name) -> std::optional<QString> {
        const auto value = field(name);
        if (!value) return std::nullopt;
        const auto url = browsable_url(*value);
        if (!url) return std::nullopt;
        return url->toString(QUrl::FullyEncoded);
    };
    switch (action) {
    case ListingAction::OpenMapPage: return address("maps_url");
    case ListingAction::OpenWebsite: return address("web_sitesi");
    case ListingAction::CopyPhone: return field("telefon");
    case ListingAction::CopyPhone2: return field("telefon_2");
    case ListingAction::CopyEmail: return field("email");
    }
    return std::nullopt;
}

const std::vector<ListingAction>& listing_actions() {
    static const std::vector<ListingAction> actions{ListingAction::OpenMapPage, ListingAction::OpenWebsite,
                                                    ListingAction::CopyPhone, ListingAction::CopyPhone2,
                                                    ListingAction::CopyEmail};
    return actions;
}

}  // namespace qx
