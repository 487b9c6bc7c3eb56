#pragma once
// Reads the text and the attribute values of an HTML page in one pass, with character references
// resolved, the way a browser's tokenizer splits them, but without building a tree: time and
// memory stay in proportion to the page's size whatever its nesting, and a page cut off anywhere
// is read up to where it ends.
#include <functional>
#include <string>
#include <string_view>

namespace qx {

struct HtmlTextVisitor {
    // A run of text between two tags (or a comment), references resolved; never only blanks.
    std::function<void(std::string_view)> text;
    // One attribute value of a start tag, references resolved; never empty. A tag that the page
    // cuts off before its ">" gives none, as in a browser.
    std::function<void(std::string_view)> attribute;
};

void scan_html_text(std::string_view page, const HtmlTextVisitor& visitor);

// `text` with its character references resolved (named, decimal and hexadecimal), by the rules for
// text or, with `in_attribute`, for an attribute value.
std::string resolve_character_references(std::string_view text, bool in_attribute = false);

}  // namespace qx
