#include "harvest/html_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <vector>

namespace qx {
namespace {

struct NamedReference {
    std::string_view name;  // without "&"; with ";" unless a legacy form
    std::string_view text;  // UTF-8
};

constexpr NamedReference kNamedReferences[] = {
#include "harvest/html_named_references.inc"
};

// The longest name with its ";" (CounterClockwiseContourIntegral;), and the longest legacy name
// that may stand without one (frac12, middot, ...).
constexpr std::size_t kLongestName = 32;
constexpr std::size_t kLongestLegacyName = 6;

const NamedReference* find_reference(std::string_view name) {
    const auto* end = std::end(kNamedReferences);
    const auto* it = std::lower_bound(std::begin(kNamedReferences), end, name,
                                      [](const NamedReference& row, std::string_view key) { return row.name < key; });
    return it != end && it->name == name ? it : nullptr;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool only_blanks(std::string_view text) { return std::all_of(text.begin(), text.end(), is_html_space); }

void append_utf8(std::uint32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// What a numeric reference stands for: the C1 range is read as Windows-1252, as browsers do, and
// what no character can be becomes U+FFFD.
std::uint32_t numeric_reference_code(std::uint32_t code) {
    static constexpr std::array<std::uint16_t, 32> windows_1252{
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0xFFFD;
    if (code >= 0x80 && code <= 0x9F) return windows_1252[code - 0x80];
    return code;
}

// Reads one character reference at `page[at]` (just past its "&"). On success appends what it
// stands for and answers the position after it; otherwise answers `at` and appends nothing.
std::size_t read_reference(std::string_view page, std::size_t at, bool in_attribute, std::string& out) {
    const std::size_t n = page.size();
    if (at < n && page[at] == '#') {
        std::size_t i = at + 1;
        const bool hex = i < n && (page[i] == 'x' || page[i] == 'X');
        if (hex) ++i;
        const std::size_t digits_start = i;
        std::uint32_t code = 0;
        for (; i < n && (hex ? is_hex_digit(page[i]) : is_ascii_digit(page[i])); ++i) {
            const char c = page[i];
            const std::uint32_t digit = is_ascii_digit(c) ? std::uint32_t(c - '0') : std::uint32_t(lower(c) - 'a' + 10);
            // Held just past the largest code point, however many digits follow.
            code = std::min<std::uint32_t>(code * (hex ? 16 : 10) + digit, 0x110000);
        }
        if (i == digits_start) return at;
        if (i < n && page[i] == ';') ++i;
        append_utf8(numeric_reference_code(code), out);
        return i;
    }
    std::size_t run = 0;
    while (run < kLongestName && at + run < n && is_ascii_alnum(page[at + run])) ++run;
    if (run == 0) return at;
    if (at + run < n && page[at + run] == ';' && run < kLongestName) {
        if (const NamedReference* ref = find_reference(page.substr(at, run + 1))) {
            out += ref->text;
            return at + run + 1;
        }
    }
    // The legacy names also count without ";", the longest that fits first.
    for (std::size_t length = std::min(run, kLongestLegacyName); length >= 2; --length) {
        const NamedReference* ref = find_reference(page.substr(at, length));
        if (!ref) continue;
        // In an attribute "&copy=1" or "&notit" is left as written (query strings keep their "&").
        const std::size_t next = at + length;
        if (in_attribute && next < n && (page[next] == '=' || is_ascii_alnum(page[next]))) return at;
        out += ref->text;
        return next;
    }
    return at;
}

class Scanner {
public:
    Scanner(std::string_view page, const HtmlTextVisitor& visitor) : page_(page), visitor_(visitor) {}

    void run() {
        const std::size_t n = page_.size();
        while (pos_ < n) {
            const char c = page_[pos_];
            if (c == '<') {
                markup();
            } else if (c == '&') {
                reference_into(text_, false);
            } else {
                // Up to the next character that means something, in one step.
                const std::size_t next = std::min(page_.find_first_of("<&", pos_), n);
                text_.append(page_.substr(pos_, next - pos_));
                pos_ = next;
            }
        }
        flush_text();
    }

private:
    bool at_end(std::size_t i) const { return i >= page_.size(); }
    char at(std::size_t i) const { return i < page_.size() ? page_[i] : '\0'; }

    void reference_into(std::string& out, bool in_attribute) {
        const std::size_t after = read_reference(page_, pos_ + 1, in_attribute, out);
        if (after == pos_ + 1) {
            out += '&';
            ++pos_;
        } else {
            pos_ = after;
        }
    }

    void flush_text() {
        if (!text_.empty() && !only_blanks(text_) && visitor_.text) visitor_.text(text_);
        text_.clear();
    }

    // At a "<": a tag, a comment, a declaration, or just a character.
    void markup() {
        const char next = at(pos_ + 1);
        if (is_ascii_alpha(next)) {
            flush_text();
            start_tag();
        } else if (next == '/' && is_ascii_alpha(at(pos_ + 2))) {
            flush_text();
            end_tag();
        } else if (next == '/' && at(pos_ + 2) == '>') {
            pos_ += 3;
        } else if (next == '!' || next == '?' || next == '/') {
            flush_text();
            declaration_or_comment();
        } else {
            text_ += '<';
            ++pos_;
        }
    }

    void skip_past(std::string_view terminator, std::size_t from) {
        const std::size_t end = page_.find(terminator, from);
        pos_ = end == std::string_view::npos ? page_.size() : end + terminator.size();
    }

    void declaration_or_comment() {
        if (page_.substr(pos_, 4) == "<!--") {
            // "<!-->" and "<!--->" end at once.
            std::size_t body = pos_ + 4;
            if (at(body) == '>') {
                pos_ = body + 1;
                return;
            }
            if (at(body) == '-' && at(body + 1) == '>') {
                pos_ = body + 2;
                return;
            }
            skip_past("-->", body);
        } else if (page_.substr(pos_, 9) == "<![CDATA[") {
            // Text inside SVG and MathML, where a browser reads it as such.
            const std::size_t body = pos_ + 9;
            const std::size_t end = std::min(page_.find("]]>", body), page_.size());
            text_.append(page_.substr(body, end - body));
            flush_text();
            pos_ = std::min(end + 3, page_.size());
        } else {
            skip_past(">", pos_ + 2);
        }
    }

    std::string read_tag_name() {
        std::string name;
        while (!at_end(pos_) && !is_html_space(page_[pos_]) && page_[pos_] != '/' && page_[pos_] != '>') {
            name += lower(page_[pos_]);
            ++pos_;
        }
        return name;
    }

    // A tag's attribute values, kept until its ">" shows that the tag is whole: one buffer and where
    // each value ends, so a tag that never ends costs little more than its own text.
    struct TagValues {
        std::string text;
        std::vector<std::size_t> ends;
        void clear() {
            text.clear();
            ends.clear();
        }
    };

    // Reads the attributes up to and past the tag's ">"; false when the page ends first.
    bool read_attributes(TagValues& values) {
        while (true) {
            while (!at_end(pos_) && (is_html_space(page_[pos_]) || page_[pos_] == '/')) ++pos_;
            if (at_end(pos_)) return false;
            if (page_[pos_] == '>') {
                ++pos_;
                return true;
            }
            // The name; a leading "=" belongs to it.
            ++pos_;
            while (!at_end(pos_) && !is_html_space(page_[pos_]) && page_[pos_] != '/' && page_[pos_] != '>' &&
                   page_[pos_] != '=') {
                ++pos_;
            }
            std::size_t i = pos_;
            while (!at_end(i) && is_html_space(page_[i])) ++i;
            if (at(i) != '=') continue;
            pos_ = i + 1;
            while (!at_end(pos_) && is_html_space(page_[pos_])) ++pos_;
            if (at_end(pos_)) return false;
            const std::size_t start = values.text.size();
            if (!read_attribute_value(values.text)) return false;
            if (values.text.size() > start) values.ends.push_back(values.text.size());
        }
    }

    bool read_attribute_value(std::string& value) {
        const char quote = page_[pos_];
        if (quote == '"' || quote == '\'') {
            ++pos_;
            const char stops[] = {quote, '&', '\0'};
            while (true) {
                const std::size_t next = page_.find_first_of(std::string_view(stops, 2), pos_);
                if (next == std::string_view::npos) return false;
                value.append(page_.substr(pos_, next - pos_));
                pos_ = next;
                if (page_[pos_] == quote) {
                    ++pos_;
                    return true;
                }
                reference_into(value, true);
            }
        }
        while (!at_end(pos_) && !is_html_space(page_[pos_]) && page_[pos_] != '>') {
            if (page_[pos_] == '&') {
                reference_into(value, true);
            } else {
                value += page_[pos_++];
            }
        }
        return true;
    }

    void start_tag() {
        ++pos_;
        const std::string name = read_tag_name();
        values_.clear();
        if (!read_attributes(values_)) {
            pos_ = page_.size();
            return;
        }
        if (visitor_.attribute) {
            std::size_t start = 0;
            for (const std::size_t end : values_.ends) {
                visitor_.attribute(std::string_view(values_.text).substr(start, end - start));
                start = end;
            }
        }
        element_content(name);
    }

    void end_tag() {
        pos_ += 2;
        read_tag_name();
        values_.clear();  // an end tag's attributes are no part of the page
        if (!read_attributes(values_)) pos_ = page_.size();
    }

    // Elements whose content is not markup: script and style text is taken whole, title and
    // textarea with their references resolved, and after plaintext everything is text.
    void element_content(const std::string& name) {
        static constexpr std::array<std::string_view, 6> raw_text{"script", "style",   "xmp",
                                                                  "iframe", "noembed", "noframes"};
        const bool raw = std::find(raw_text.begin(), raw_text.end(), name) != raw_text.end();
        const bool escapable = name == "title" || name == "textarea";
        if (name == "plaintext") {
            text_.append(page_.substr(pos_));
            pos_ = page_.size();
            flush_text();
            return;
        }
        if (!raw && !escapable) return;
        const std::size_t end = closing_tag(name);
        if (raw) {
            text_.append(page_.substr(pos_, end - pos_));
            pos_ = end;
        } else {
            while (pos_ < end) {
                if (page_[pos_] == '&') {
                    reference_into(text_, false);
                    continue;
                }
                // Searched up to the closing tag only, so no character is looked at twice.
                const std::size_t next = std::min(page_.substr(0, end).find('&', pos_), end);
                text_.append(page_.substr(pos_, next - pos_));
                pos_ = next;
            }
        }
        flush_text();
    }

    // Where "</name" followed by a blank, "/" or ">" begins, in any letter case; the page's end
    // when it has none.
    std::size_t closing_tag(const std::string& name) const {
        std::size_t from = pos_;
        while (true) {
            const std::size_t open = page_.find("</", from);
            if (open == std::string_view::npos) return page_.size();
            std::size_t i = open + 2;
            std::size_t k = 0;
            while (k < name.size() && lower(at(i + k)) == name[k]) ++k;
            const char after = at(i + k);
            if (k == name.size() && (is_html_space(after) || after == '/' || after == '>')) return open;
            from = open + 2;
        }
    }

    std::string_view page_;
    const HtmlTextVisitor& visitor_;
    std::size_t pos_ = 0;
    std::string text_;
    TagValues values_;
};

}  // namespace

void scan_html_text(std::string_view page, const HtmlTextVisitor& visitor) { Scanner(page, visitor).run(); }

std::string resolve_character_references(std::string_view text, bool in_attribute) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, amp - pos));
        const std::size_t after = read_reference(text, amp + 1, in_attribute, out);
        if (after == amp + 1) out += '&';
        pos = after;
    }
    return out;
}

}  // namespace qx
