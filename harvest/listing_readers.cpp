/*
 * Reads an open listing's detail page into a BusinessRecord along two paths. On the panel path,
 * read_panel runs one snapshot script, extended with page facts. The separate readers then apply
 * their rules to the resulting PanelSnapshot, or log a failure line when PanelRead carries an
 * error instead. On the console path, ListingSnapshot::from_json parses the console script's
 * result, and apply_listing_snapshot fills the fields, trying website sources in turn until one
 * gives a value. Both paths end in read_place_address and read_hours_and_status; console_email and
 * set_console_email choose an e-mail from the website and a found address.
 */
#include "harvest/listing_readers.h"

#include <algorithm>
#include <memory>

#include <QRegularExpression>
#include <QString>

#include "common/text.h"
#include "contract/map_contract.h"

namespace qx {
namespace {

using json = nlohmann::json;

// Only JSON strings count; the null from a missing element becomes nothing.
std::optional<std::string> opt_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
}

// Like opt_text, but for fields where absence and empty text are treated the same.
std::string text_or_empty(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// Logging is optional: an empty callback drops the line.
void log_line(const LogCallback& log, const std::string& message, LogLevel level) {
    if (log) log(message, level);
}

QString q(const std::string& text) { return QString::fromStdString(text); }
std::string s(const QString& text) { return text.toStdString(); }

// Keyed by the case flag plus the literal, so the same pattern with and without ignore_case is
// compiled twice. Each entry owns its regex through unique_ptr, so references already returned
// stay valid when the vector grows. Being thread_local, the cache is per thread and needs no lock.
// Lookup is a linear scan over the fixed patterns.
const QRegularExpression& regex(const char* pattern, bool ignore_case = false) {
    // One compiled pattern per literal; all patterns here are fixed.
    thread_local std::vector<std::pair<std::string, std::unique_ptr<QRegularExpression>>> cache;
    const std::string key = std::string(ignore_case ? "i:" : "c:") + pattern;
    for (const auto& [k, re] : cache) {
        if (k == key) return *re;
    }
    // Unicode properties let \d and \s match beyond ASCII.
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (ignore_case) options |= QRegularExpression::CaseInsensitiveOption;
    cache.emplace_back(key, std::make_unique<QRegularExpression>(QString::fromUtf8(pattern), options));
    return *cache.back().second;
}

// A byte-wise, case-sensitive search; callers pass a lower-cased haystack. Empty needles are
// skipped because they would match everything.
bool contains_any(const std::string& haystack, const std::vector<std::string>& needles) {
    for (const auto& needle : needles) {
        if (!needle.empty() && haystack.find(needle) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

// QString::trimmed removes Unicode white space at both ends, not only ASCII spaces.
std::string unicode_trim(const std::string& text) { return s(q(text).trimmed()); }

// Counts code points, not bytes, so a cut never splits a multi-byte UTF-8 character. For example,
// "Çalışma" is 7 code points but 10 bytes. Text no longer than `count` is returned as is.
std::string first_chars(const std::string& text, int count) {
    const QList<uint> points = q(text).toUcs4();
    if (points.size() <= count) return text;
    return s(QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), count));
}

std::string unicode_lower(const std::string& text) { return s(q(text).toLower()); }

namespace {
// Length in code points, as used by the 30- and 50-character limits below.
int char_count(const QString& text) { return static_cast<int>(text.toUcs4().size()); }
}  // namespace

// ---- panel snapshot ------------------------------------------------------------------------------

const char* const PANEL_SNAPSHOT_SCRIPT = R"JS(
const shown = e => e.getClientRects().length ? e.innerText : '';
const all = s => Array.from(document.querySelectorAll(s));
const h = document.querySelector($TITLE$);
return {
  heading: h, heading_text: h ? shown(h) : null, url: location.href,
  phones: all($PHONE$).map(b => b.getAttribute('aria-label')),
  rows: all($INFO_ROW$).map(shown),
  links: all($WEBSITE_LINK$).map(a => [a.getAttribute('aria-label'), a.getAttribute('href')]),
  addresses: all($ADDRESS$).map(b => b.getAttribute('aria-label')),
  categories: all($CATEGORY$).map(shown)
};
)JS";

// Missing keys give empty lists or empty values, so a partly failed script still yields a usable
// snapshot. The heading element arrives as a WebDriver element reference, an object keyed by
// webdriver::kElementKey, and its id is kept only in that form. Link entries that are not pairs
// are dropped.
PanelSnapshot PanelSnapshot::from_json(const json& value) {
    PanelSnapshot panel;
    if (!value.is_object()) return panel;
    panel.heading = opt_text(value.value("heading_text", json()));
    const json heading = value.value("heading", json());
    if (heading.is_object() && heading.contains(webdriver::kElementKey)) {
        panel.heading_element = text_or_empty(heading[webdriver::kElementKey]);
    }
    panel.url = text_or_empty(value.value("url", json()));
    for (const auto& item : value.value("phones", json::array())) panel.phone_labels.push_back(opt_text(item));
    for (const auto& item : value.value("rows", json::array())) panel.info_rows.push_back(text_or_empty(item));
    for (const auto& item : value.value("links", json::array())) {
        if (item.is_array() && item.size() == 2) panel.website_links.push_back({opt_text(item[0]), opt_text(item[1])});
    }
    for (const auto& item : value.value("addresses", json::array())) panel.address_labels.push_back(opt_text(item));
    for (const auto& item : value.value("categories", json::array())) panel.category_texts.push_back(text_or_empty(item));
    panel.facts = PageFacts::from_json(value.value("facts", json()));
    return panel;
}

// A single round trip: the panel script is extended with the page facts, its contract placeholders
// are filled by contract_script, and the result is parsed.
PanelSnapshot read_panel(webdriver::Session& driver) {
    return PanelSnapshot::from_json(driver.execute_script(contract_script(with_page_facts(PANEL_SNAPSHOT_SCRIPT))));
}

// ---- panel readers -------------------------------------------------------------------------------

void read_phone(const PanelRead& panel, BusinessRecord& record, const LogCallback& log) {
    // Without a snapshot, the reader logs the first 30 characters of the failure and leaves the
    // record as it is; the other panel readers do the same.
    if (!panel.snapshot) {
        log_line(log, "    ✗ Telefon hatası: " + first_chars(panel.error, 30), LogLevel::Error);
        return;
    }
    // Matches an optional "+" and a digit followed by at least seven digits, spaces, dashes or
    // parentheses. The separators are then stripped, so "+90 (212) 555-12-34" becomes
    // "+902125551234". The first label that matches wins.
    const QRegularExpression& number = regex(R"((\+?\d[\d\s\-\(\)]{7,}))");
    const QRegularExpression& separators = regex(R"([\s\-\(\)])");
    for (const auto& label : panel.snapshot->phone_labels) {
        const QRegularExpressionMatch match = number.match(q(label.value_or("")));
        if (!match.hasMatch()) continue;
        QString phone = match.captured(1).trimmed();
        phone.remove(separators);
        record.telefon = s(phone);
        log_line(log, "    ✓ Telefon: " + record.telefon, LogLevel::Success);
        return;
    }
    log_line(log, "    ✗ Telefon bulunamadı", LogLevel::Warning);
}

void read_website(const PanelRead& panel, BusinessRecord& record, const LogCallback& log) {
    if (!panel.snapshot) {
        log_line(log, "    ✗ Web sitesi hatası: " + first_chars(panel.error, 30), LogLevel::Error);
        return;
    }
    const QRegularExpression& bare = regex(R"(^[a-zA-Z0-9\-]+\.[a-zA-Z]{2,}(?:\.[a-zA-Z]{2,})?$)");
    for (const auto& row : panel.snapshot->info_rows) {
        const QString text = q(row).trimmed();
        if (!text.isEmpty() && bare.match(text).hasMatch()) {
            record.web_sitesi = "https://" + s(text);
            log_line(log, "    ✓ Web: " + record.web_sitesi, LogLevel::Success);
            return;
        }
    }
    // Second choice: a link whose lower-cased label mentions "web" or "site" and whose href
    // contains "http"; the href is kept as written.
    for (const auto& link : panel.snapshot->website_links) {
        const std::string label = unicode_lower(link.label.value_or(""));
        const std::string href = link.href.value_or("");
        if ((label.find("web") != std::string::npos || label.find("site") != std::string::npos) &&
            href.find("http") != std::string::npos) {
            record.web_sitesi = href;
            log_line(log, "    ✓ Web (link): " + first_chars(href, 40) + "...", LogLevel::Success);
            return;
        }
    }
    log_line(log, "    ✗ Web sitesi bulunamadı", LogLevel::Warning);
}

void read_address(const PanelRead& panel, BusinessRecord& record, const LogCallback& log) {
    if (!panel.snapshot) {
        log_line(log, "    ✗ Adres hatası: " + first_chars(panel.error, 30), LogLevel::Error);
        return;
    }
    // A label containing "adres:" or "address:" in any case gives the text after its first colon,
    // trimmed.
    for (const auto& label : panel.snapshot->address_labels) {
        const std::string text = label.value_or("");
        const std::string lowered = unicode_lower(text);
        if (lowered.find("adres:") == std::string::npos && lowered.find("address:") == std::string::npos) continue;
        record.adres = unicode_trim(text.substr(text.find(':') + 1));
        log_line(log, "    ✓ Adres: " + first_chars(record.adres, 40) + "...", LogLevel::Success);
        return;
    }
    // Fallback: the first info row longer than 30 characters that contains one of these street
    // words, matched case-sensitively. The row is taken whole.
    static const char* words[] = {"Mah", "Sk", "no:", "Cad", "Bulvar", "Sok"};
    for (const auto& row : panel.snapshot->info_rows) {
        const QString text = q(row).trimmed();
        if (char_count(text) <= 30) continue;
        bool has_word = false;
        for (const char* word : words) has_word = has_word || text.contains(QString::fromUtf8(word));
        if (!has_word) continue;
        record.adres = s(text);
        log_line(log, "    ✓ Adres (div): " + first_chars(record.adres, 40) + "...", LogLevel::Success);
        return;
    }
    log_line(log, "    ✗ Adres bulunamadı", LogLevel::Warning);
}

void read_category(const PanelRead& panel, BusinessRecord& record, const LogCallback& log,
                   std::string& last_successful_sector) {
    // On failure, the last successfully read sector fills the field only if the field is still
    // empty, so a value set elsewhere is kept.
    if (!panel.snapshot) {
        log_line(log, "    ✗ Sektör hatası: " + first_chars(panel.error, 30), LogLevel::Error);
        if (!last_successful_sector.empty() && record.faaliyet_alani.empty()) {
            record.faaliyet_alani = last_successful_sector;
            log_line(log, "    ⚠ Hata sonrası fallback: " + last_successful_sector, LogLevel::Warning);
        }
        return;
    }
    for (const auto& raw : panel.snapshot->category_texts) {
        const QString text = q(raw).trimmed();
        // Skips empty texts, texts of 50 or more characters, and texts mentioning "saat" or
        // "hour".
        if (text.isEmpty() || char_count(text) >= 50) continue;
        const QString lowered = text.toLower();
        if (lowered.contains(QStringLiteral("saat")) || lowered.contains(QStringLiteral("hour"))) continue;
        record.faaliyet_alani = s(text);
        // Stored in the caller's variable so later listings can fall back to it.
        last_successful_sector = record.faaliyet_alani;
        log_line(log, "    ✓ Sektör: " + record.faaliyet_alani, LogLevel::Success);
        return;
    }
    // With no usable category, the last sector is written without a log line, replacing whatever
    // the record held.
    if (!last_successful_sector.empty()) record.faaliyet_alani = last_successful_sector;
}

// Reads and logs nothing without a snapshot. The coordinates and ids come from the panel's page
// address, else from the card's link.
void read_facts(const PanelRead& panel, const std::string& card_url, BusinessRecord& record, const LogCallback& log) {
    if (!panel.snapshot) return;
    const MapContract& contract = map_contract();
    read_place_address(panel.snapshot->url, card_url, record.facts, contract);
    read_hours_and_status(panel.snapshot->facts, record.facts, contract);
    const ListingFacts& facts = record.facts;
    if (facts.latitude && facts.longitude) {
        log_line(log, "    ✓ Konum: " + coordinate_text(*facts.latitude) + ", " + coordinate_text(*facts.longitude),
                 LogLevel::Success);
    }
    if (!facts.opening_hours.empty()) {
        log_line(log, "    ✓ Çalışma saatleri: " + std::to_string(facts.opening_hours.size()) + " gün", LogLevel::Success);
    }
    // A closed status is logged at warning level.
    if (!facts.status.empty()) log_line(log, "    ⚠ Durum: " + facts.status, LogLevel::Warning);
}

// ---- console reader ------------------------------------------------------------------------------

// Each field is read on its own: a field whose read fails is left out (null or empty), and the
// others still arrive.
const char* const LISTING_SNAPSHOT_SCRIPT = R"JS(
const read = (f, otherwise) => { try { return f(); } catch (e) { return otherwise; } };
const shown = e => e.getClientRects().length ? e.innerText : '';
const one = s => document.querySelector(s);
const all = s => Array.from(document.querySelectorAll(s));
const href = a => a.getAttribute('href') === null ? null : a.href;
const label = (s, f) => read(() => { const e = one(s); return e ? f(e) : null; }, null);
const each = (s, f) => read(() => all(s).map(e => read(() => f(e), undefined)).filter(v => v !== undefined), []);
return {
  title: label($TITLE$, shown),
  category: label($CONSOLE_CATEGORY$, shown),
  star: label($RATING$, e => e.getAttribute('aria-label')),
  review: label($REVIEWS$, e => e.getAttribute('aria-label')),
  buttons: each($INFO_BUTTONS$, b => b.getAttribute('aria-label') || ''),
  authority: label($AUTHORITY$, href),
  anchors: each('a', a => [a.getAttribute('aria-label') || '', href(a), shown(a)]),
  xpath: read(() => {
    const xp = document.evaluate(arguments[0], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    const out = [];
    for (let i = 0; i < xp.snapshotLength; ++i) { const h = href(xp.snapshotItem(i)); if (h !== null) out.push(h); }
    return out;
  }, []),
  info: each($INFO_SECTION$ + ' a', href).filter(h => h !== null),
  body: read(() => document.body ? document.body.innerText : '', ''),
  url: location.href
};
)JS";

// The same tolerance as PanelSnapshot::from_json. Anchors must be exact triples, and an anchor
// without an href attribute keeps a null href.
ListingSnapshot ListingSnapshot::from_json(const json& value) {
    ListingSnapshot page;
    if (!value.is_object()) return page;
    page.title = opt_text(value.value("title", json()));
    page.category = opt_text(value.value("category", json()));
    page.rating_label = opt_text(value.value("star", json()));
    page.reviews_label = opt_text(value.value("review", json()));
    for (const auto& item : value.value("buttons", json::array())) page.info_button_labels.push_back(text_or_empty(item));
    page.authority_href = opt_text(value.value("authority", json()));
    for (const auto& item : value.value("anchors", json::array())) {
        if (item.is_array() && item.size() == 3) {
            page.anchors.push_back({text_or_empty(item[0]), opt_text(item[1]), text_or_empty(item[2])});
        }
    }
    for (const auto& item : value.value("xpath", json::array())) page.website_xpath_hrefs.push_back(text_or_empty(item));
    for (const auto& item : value.value("info", json::array())) page.info_section_hrefs.push_back(text_or_empty(item));
    page.body_text = text_or_empty(value.value("body", json()));
    page.url = text_or_empty(value.value("url", json()));
    page.facts = PageFacts::from_json(value.value("facts", json()));
    return page;
}

std::string url_host(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    const std::size_t start = scheme + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string console_email(const std::string& web_sitesi, const std::string& found) {
    std::string domain = url_host(web_sitesi);
    domain = unicode_lower(domain.substr(0, domain.find(':')));  // without port
    for (std::size_t at = domain.find("www."); at != std::string::npos; at = domain.find("www.")) domain.erase(at, 4);
    const std::size_t at = found.find('@');
    if (!found.empty() && at != std::string::npos) {
        const std::string mail_domain = found.substr(at + 1);
        if ((!domain.empty() && mail_domain.find(domain) != std::string::npos) ||
            (!mail_domain.empty() && domain.find(mail_domain) != std::string::npos)) {
            return found;
        }
    }
    // Otherwise an info@ address is built from the site's domain when it has a dot and more than
    // three characters, so "ab.c" passes and "a.b" does not. With no website the result is "".
    if (domain.find('.') != std::string::npos && char_count(q(domain)) > 3) return "info@" + domain;
    return {};
}

void set_console_email(BusinessRecord& record, const std::string& found, bool make_up) {
    record.email = console_email(record.web_sitesi, found);
    if (record.email.empty()) {
        record.email_origin = EmailOrigin::none;
    } else {
        // The origin is found_on_site only when the choice equals `found`; any other non-empty
        // choice was built from the domain.
        record.email_origin = record.email == found ? EmailOrigin::found_on_site : EmailOrigin::made_up;
    }
    // A made-up address is dropped afterwards when not allowed, leaving the record as if nothing
    // was found.
    if (record.email_origin == EmailOrigin::made_up && !make_up) {
        record.email.clear();
        record.email_origin = EmailOrigin::none;
    }
}

void apply_listing_snapshot(const ListingSnapshot& page, BusinessRecord& record,
                            const std::vector<std::string>& map_host_fragments,
                            const std::vector<std::string>& info_link_excluded_hosts,
                            const std::vector<std::string>& blocked, const std::string& card_url) {
    // Title and category overwrite the record only when the page had them.
    if (page.title) record.isim = *page.title;
    if (page.category) record.faaliyet_alani = *page.category;

    // The rating takes its first number, with an optional comma or dot decimal, so "4,5 stars"
    // gives "4,5". Reviews are read only when a rating label exists, taking the first digit run,
    // so "87 reviews" gives "87".
    if (page.rating_label) {
        const auto rating = regex(R"((\d+[,.]?\d*))").match(q(*page.rating_label));
        if (rating.hasMatch()) record.puan = s(rating.captured(1));
        if (page.reviews_label) {
            const auto reviews = regex(R"(\d+)").match(q(*page.reviews_label));
            if (reviews.hasMatch()) record.yorum_sayisi = s(reviews.captured(0));
        }
    }

    // Each phone label (one containing "phone" or "telefon") gives its first run of digits,
    // spaces, "+", parentheses or dashes, trimmed. Duplicates are kept once, and only the first
    // two become telefon and telefon_2.
    std::vector<std::string> phones;
    for (const auto& label : page.info_button_labels) {
        const std::string lowered = unicode_lower(label);
        if (lowered.find("phone") != std::string::npos || lowered.find("telefon") != std::string::npos) {
            const auto run = regex(R"([\d\s\+\(\)\-]+)").match(q(label));
            if (run.hasMatch()) {
                const std::string phone = s(run.captured(0).trimmed());
                if (std::find(phones.begin(), phones.end(), phone) == phones.end()) phones.push_back(phone);
            }
        }
        // For website and address labels, a later matching label overwrites an earlier one.
        if (lowered.find("web") != std::string::npos) {
            const auto web = regex(R"(https?://[^\s]+|www\.[^\s]+)").match(q(label));
            if (web.hasMatch()) record.web_sitesi = s(web.captured(0).trimmed());
        }
        if (lowered.find("address") != std::string::npos || lowered.find("adres") != std::string::npos) {
            QString address = q(label);
            address.remove(QStringLiteral("Address: "));
            address.remove(QStringLiteral("Adres: "));
            record.adres = s(address);
        }
    }
    if (!phones.empty()) record.telefon = phones[0];
    if (phones.size() > 1) record.telefon_2 = phones[1];

    // Website fall-backs, each only while nothing was found.
    if (record.web_sitesi.empty() && page.authority_href && page.authority_href->find("http") != std::string::npos) {
        // Fallback 1: the authority link's resolved href, when it contains "http".
        record.web_sitesi = *page.authority_href;
    }
    if (record.web_sitesi.empty()) {
        // Fallback 2: the first anchor labelled "website" or "web sitesi" with an http href. A
        // redirect wrapper's q parameter is taken up to the next "&" without percent-decoding.
        for (const auto& anchor : page.anchors) {
            const std::string label = unicode_lower(anchor.label);
            const std::string href = anchor.href.value_or("");
            if ((label.find("website") == std::string::npos && label.find("web sitesi") == std::string::npos) ||
                href.find("http") == std::string::npos) {
                continue;
            }
            if (href.find("/url?q=") != std::string::npos) {
                const auto wrapped = regex(R"(/url\?q=([^&]+))").match(q(href));
                if (!wrapped.hasMatch()) continue;  // an empty wrapped target
                record.web_sitesi = s(wrapped.captured(1));
                break;
            }
            record.web_sitesi = href;
            break;
        }
    }
    if (record.web_sitesi.empty()) {
        // Fallback 3: the first XPath result containing "http" whose lower-cased address contains
        // none of the map host fragments.
        for (const auto& href : page.website_xpath_hrefs) {
            if (href.find("http") != std::string::npos && !contains_any(unicode_lower(href), map_host_fragments)) {
                record.web_sitesi = href;
                break;
            }
        }
    }
    if (record.web_sitesi.empty()) {
        // Fallback 4: the same test on the info section's links, against the excluded hosts.
        for (const auto& href : page.info_section_hrefs) {
            if (href.find("http") != std::string::npos && !contains_any(unicode_lower(href), info_link_excluded_hosts)) {
                record.web_sitesi = href;
                break;
            }
        }
    }
    if (record.web_sitesi.empty()) {
        const auto found = regex(R"((?:Web sitesi|Website)[:\s]+([a-zA-Z0-9][-a-zA-Z0-9]*\.(?:com|net|org|info|biz|co|tr|de|uk|us|eu|io)(?:\.tr|\.uk)?))",
                                 true)
                               .match(q(page.body_text));
        if (found.hasMatch()) record.web_sitesi = "https://" + s(found.captured(1));
    }
    if (record.web_sitesi.empty()) {
        // Fallback 6: the first anchor whose whole text is such a domain.
        const QRegularExpression& bare =
            regex(R"(^[a-zA-Z0-9][-a-zA-Z0-9]*\.(?:com|net|org|info|biz|co|tr|de|uk|us|eu|io)(?:\.tr|\.uk)?$)", true);
        for (const auto& anchor : page.anchors) {
            const QString text = q(anchor.text).trimmed();
            if (bare.match(text).hasMatch()) {
                record.web_sitesi = "https://" + s(text);
                break;
            }
        }
    }

    // The listing's own address is recorded whether or not any other field was found.
    record.maps_url = page.url;

    // Applied after every fallback, so a blocked site empties the field instead of letting another
    // source be tried. Only the lower-cased host is tested.
    if (!record.web_sitesi.empty() && contains_any(unicode_lower(url_host(record.web_sitesi)), blocked)) {
        record.web_sitesi.clear();
    }

    const MapContract& contract = map_contract();
    // As in read_facts, the page address is preferred and `card_url` fills in the gaps; the
    // default empty card_url adds nothing.
    read_place_address(page.url, card_url, record.facts, contract);
    read_hours_and_status(page.facts, record.facts, contract);
}

}  // namespace qx
