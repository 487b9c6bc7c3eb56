/*
 * Small text helpers: folding for search, splitting key paths, trimming, filtering bytes, and
 * removing control characters. The std::string `printable_text` first scans the raw bytes with
 * `may_hold_controls` and returns the input as it is when nothing there can be a control. Only
 * then does it decode through QString, drop what `is_control` flags and encode again.
 * `first_characters` likewise decodes to UCS-4 so that it counts code points.
 */
#include "common/text.h"

#include <cctype>

#include <QList>

namespace qx {

QString fold_for_search(const QString& text) {
    QString lowered = text.toLower();
    // Removes every U+0307, not only one that lower-casing "İ" added; a combining dot already in
    // the text goes too.
    lowered.remove(QChar(0x0307));
    return lowered;
}

bool contains_folded(const QString& haystack, const QString& needle) {
    return fold_for_search(haystack).contains(fold_for_search(needle));
}

std::vector<std::string> split_key_path(const std::string& key_path) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        const auto dot = key_path.find('.', start);
        // With no dot left the rest is taken whole, so "a." gives {"a", ""} and an empty key path
        // gives one empty piece.
        parts.push_back(key_path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    // An empty or all-blank text gives an empty string; without this, `last - first + 1` would be
    // computed from npos.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string digits_only(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= '0' && c <= '9') out += static_cast<char>(c);
    }
    return out;
}

std::string strip_non_ascii(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) out += static_cast<char>(c);
    }
    return out;
}

namespace {

bool is_control(char32_t c, bool keep_line_feeds) {
    if (c == u'\t' || (keep_line_feeds && c == u'\n')) return false;
    // C0 is below 0x20, DEL is 0x7F and C1 is 0x80 to 0x9F; tab is never removed.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// A byte-level look that finds every C0 byte and DEL, and every C1 code point (C2 80..C2 9F in UTF-8).
bool may_hold_controls(const std::string& text, bool keep_line_feeds) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80 && is_control(c, keep_line_feeds)) return true;
        // In UTF-8, U+0080 to U+009F are C2 80 to C2 9F. A C2 followed by a lower byte also
        // counts, which at worst costs a decode.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    }
    return false;
}

}  // namespace

QString printable_text(const QString& text, bool keep_line_feeds) {
    // Every control lies in the Basic Multilingual Plane, so UTF-16 units are code points here and a
    // surrogate (D800 and up) is never taken for one.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!is_control(c.unicode(), keep_line_feeds)) out += c;
    }
    return out;
}

std::string printable_text(const std::string& text, bool keep_line_feeds) {
    if (!may_hold_controls(text, keep_line_feeds)) return text;
    return printable_text(QString::fromUtf8(text), keep_line_feeds).toStdString();
}

std::string to_std(const QString& text) { return text.toStdString(); }
QString to_q(const std::string& text) { return QString::fromStdString(text); }

std::string exception_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string first_characters(const std::string& text, std::size_t count) {
    const auto code_points = QString::fromStdString(text).toUcs4();
    // At most `count` code points returns the original bytes. For example, "şa" with count 1 gives
    // "ş" (C5 9F), never a lone C5.
    if (static_cast<std::size_t>(code_points.size()) <= count) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), static_cast<qsizetype>(count))
        .toStdString();
}

}  // namespace qx
