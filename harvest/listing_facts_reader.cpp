/*
 * Turns a listing page's address and a snapshot of its hours table, hours summary and panel text
 * into ListingFacts, using patterns and texts from a MapContract. with_page_facts appends
 * PAGE_FACTS_EXPRESSION to a snapshot script so the page also returns a `facts` object, which
 * PageFacts::from_json parses. read_hours_and_status turns that object into at most seven "day:
 * hours" lines and a closed status. read_place_address parses the page address and the card's link
 * separately and prefers the page's values. A contract pattern that is invalid or finds nothing
 * leaves its value out.
 */
#include "harvest/listing_facts_reader.h"

#include <cmath>

#include <QRegularExpression>
#include <QString>
#include <QUrl>

namespace qx {
namespace {

using json = nlohmann::json;

// Caps both the table rows and the summary days that become opening hours.
constexpr std::size_t kDaysInAWeek = 7;

// Null, numbers and a missing key all become nothing, so only real strings count as found.
std::optional<std::string> opt_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
}

// simplified() also collapses inner runs of white space to one space, so a cell of "9:00 \n–
// 17:00" becomes "9:00 – 17:00" and a blank cell becomes empty.
std::string trimmed(const std::string& text) { return QString::fromStdString(text).simplified().toStdString(); }

// The pattern's groups in `text`; nothing when it does not match or the pattern is unusable.
std::optional<QRegularExpressionMatch> match_of(const std::string& pattern, const QString& text) {
    // The pattern is compiled on each call. An invalid contract pattern gives nothing rather than
    // an error, which drops only that fact.
    const QRegularExpression expression(QString::fromStdString(pattern));
    if (!expression.isValid()) return std::nullopt;
    QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch()) return std::nullopt;
    return match;
}

// Fails on text that is not wholly a number, such as "41.0x", so a stray capture never becomes a
// coordinate.
std::optional<double> number_of(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Coordinates count only as a pair; the ids stay empty when not found.
struct AddressFacts {
    std::optional<double> latitude, longitude;
    std::string feature_id, place_id;
    bool has_coordinates() const { return latitude && longitude; }
};

AddressFacts address_facts(const std::string& url, const MapContract& contract) {
    AddressFacts found;
    if (url.empty()) return found;
    // The data part may come percent-encoded (":" as %3A).
    const QString text = QUrl::fromPercentEncoding(QByteArray::fromStdString(url));
    const auto latitude = match_of(contract.latitude_pattern, text);
    const auto longitude = match_of(contract.longitude_pattern, text);
    // Both patterns must match before their first groups are read, so a lone latitude match is
    // ignored.
    if (latitude && longitude) {
        found.latitude = number_of(latitude->captured(1));
        found.longitude = number_of(longitude->captured(1));
    }
    // The map-centre pattern is tried whenever the pair is still incomplete, including when both
    // patterns matched but a capture did not parse. It needs at least two groups: latitude, then
    // longitude.
    if (!found.has_coordinates()) {
        if (const auto centre = match_of(contract.map_centre_pattern, text); centre && centre->lastCapturedIndex() >= 2) {
            found.latitude = number_of(centre->captured(1));
            found.longitude = number_of(centre->captured(2));
        }
    }
    // Clears a half pair, such as latitude 41.01 with an unparsable longitude, so callers never
    // see one coordinate without the other.
    if (!found.has_coordinates()) found.latitude = found.longitude = std::nullopt;
    // Out of range is a pattern that read something else, not a place.
    if (found.has_coordinates() && (std::abs(*found.latitude) > 90 || std::abs(*found.longitude) > 180)) {
        // For example, a latitude capture of 123.4 clears both values.
        found.latitude = found.longitude = std::nullopt;
    }
    // Each id is read independently of the coordinates and of the other id, from its pattern's
    // first group.
    if (const auto id = match_of(contract.feature_id_pattern, text)) found.feature_id = id->captured(1).toStdString();
    if (const auto id = match_of(contract.place_id_pattern, text)) found.place_id = id->captured(1).toStdString();
    return found;
}

// A case-insensitive substring test. Empty needles are skipped because every text would contain
// them.
bool holds_any(const QString& text, const std::vector<std::string>& needles) {
    for (const auto& needle : needles) {
        if (!needle.empty() && text.contains(QString::fromStdString(needle), Qt::CaseInsensitive)) return true;
    }
    return false;
}

// "Pazartesi, 09:00–18:00; Salı, Kapalı. Haftalık çalışma saatlerini gizle" -> the days' texts.
std::vector<std::string> summary_days(const std::string& summary) {
    std::vector<std::string> days;
    const QStringList parts = QString::fromStdString(summary).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // Parts are split on ";" with empty ones dropped, and reading stops after seven days even when
    // the summary lists more.
    for (qsizetype i = 0; i < parts.size() && days.size() < kDaysInAWeek; ++i) {
        QString part = parts[i].simplified();
        // The last day may be followed by a sentence about the table ("… Kapalı. Hide open hours").
        if (i + 1 == parts.size()) {
            const qsizetype sentence = part.indexOf(QStringLiteral(". "));
            if (sentence >= 0) part.truncate(sentence);
        }
        const qsizetype comma = part.indexOf(QLatin1Char(','));
        // Skips a part with no comma or with nothing before it, such as ", 09:00", since it names
        // no day.
        if (comma <= 0) continue;
        const QString day = part.left(comma).trimmed(), hours = part.mid(comma + 1).trimmed();
        // A day with no text after its comma is dropped.
        if (!hours.isEmpty()) days.push_back((day + QStringLiteral(": ") + hours).toStdString());
    }
    return days;
}

}  // namespace

// Each of the three reads is wrapped in tryOr, so a failing selector gives its default (empty
// array or null) without losing the others. Rows with fewer than two cells are dropped, and the
// hours cell's aria-label is preferred over its text.
const char* const PAGE_FACTS_EXPRESSION = R"JS((() => {
  const tryOr = (f, otherwise) => { try { return f(); } catch (e) { return otherwise; } };
  return {
    hours: tryOr(() => Array.from(document.querySelectorAll($HOURS_TABLE$ + ' tr')).map(r => {
      const c = r.querySelectorAll('td, th');
      if (c.length < 2) return null;
      return [c[0].textContent, c[1].getAttribute('aria-label') || c[1].textContent];
    }).filter(x => x), []),
    summary: tryOr(() => { const e = document.querySelector($HOURS_SUMMARY$); return e ? e.getAttribute('aria-label') : null; }, null),
    panel: tryOr(() => {
      const t = document.querySelector($TITLE$), p = t ? t.closest($PLACE_PANEL$) : null;
      return p ? p.innerText : null;
    }, null)
  };
})())JS";

// The script runs inside its own function, so its `return` yields qxSnapshot. Facts are attached
// only to an object result; any other result is returned unchanged.
std::string with_page_facts(const std::string& script) {
    // An arrow function keeps the script's `arguments`.
    return "const qxSnapshot = (() => {\n" + script + "\n})();\n" +
           "if (qxSnapshot && typeof qxSnapshot === 'object') qxSnapshot.facts = " + PAGE_FACTS_EXPRESSION +
           ";\nreturn qxSnapshot;";
}

// A non-object gives an empty PageFacts. Rows that are not exactly two strings are dropped rather
// than failing the whole read.
PageFacts PageFacts::from_json(const json& value) {
    PageFacts page;
    if (!value.is_object()) return page;
    for (const auto& row : value.value("hours", json::array())) {
        if (row.is_array() && row.size() == 2 && row[0].is_string() && row[1].is_string()) {
            page.hour_rows.emplace_back(row[0].get<std::string>(), row[1].get<std::string>());
        }
    }
    page.hours_summary = opt_text(value.value("summary", json()));
    page.panel_text = opt_text(value.value("panel", json()));
    return page;
}

void read_place_address(const std::string& page_url, const std::string& card_url, ListingFacts& facts,
                        const MapContract& contract) {
    // Both addresses are parsed in full. Coordinates come as a pair from the page when it has
    // both, else from the card, and are left untouched when neither has them.
    const AddressFacts page = address_facts(page_url, contract);
    const AddressFacts card = address_facts(card_url, contract);
    const AddressFacts& coordinates = page.has_coordinates() ? page : card;
    if (coordinates.has_coordinates()) {
        facts.latitude = coordinates.latitude;
        facts.longitude = coordinates.longitude;
    }
    // Each id takes the page's value when non-empty, else the card's, and is assigned even when
    // both are empty.
    facts.feature_id = !page.feature_id.empty() ? page.feature_id : card.feature_id;
    facts.place_id = !page.place_id.empty() ? page.place_id : card.place_id;
}

void read_hours_and_status(const PageFacts& page, ListingFacts& facts, const MapContract& contract) {
    // Cleared first so that a re-read replaces the earlier hours rather than appending to them.
    facts.opening_hours.clear();
    for (const auto& [day, hours] : page.hour_rows) {
        const std::string d = trimmed(day), h = trimmed(hours);
        if (d.empty() || h.empty()) continue;
        facts.opening_hours.push_back(d + ": " + h);
        if (facts.opening_hours.size() == kDaysInAWeek) break;
    }
    // The summary is used only when the table gave no usable row.
    if (facts.opening_hours.empty() && page.hours_summary) facts.opening_hours = summary_days(*page.hours_summary);

    // Reset before reading, so a missing panel text leaves the status empty.
    facts.status.clear();
    if (!page.panel_text) return;
    const QString text = QString::fromStdString(*page.panel_text);
    // Permanent closure is tested first, so a panel whose text matches both lists counts as closed
    // permanently.
    if (holds_any(text, contract.closed_permanently_texts)) facts.status = STATUS_CLOSED_PERMANENTLY;
    else if (holds_any(text, contract.closed_temporarily_texts)) facts.status = STATUS_CLOSED_TEMPORARILY;
}

}  // namespace qx
