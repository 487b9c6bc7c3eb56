#pragma once
#include <exception>
#include <string>
#include <vector>

#include <QString>

namespace qx {

// Lower-cases for "contains" matching. Plain Unicode lower-casing maps "İ" to "i" plus a combining
// dot above (U+0307), which would keep "inşaat" from matching "İnşaat"; the dot is dropped.
QString fold_for_search(const QString& text);
bool contains_folded(const QString& haystack, const QString& needle);

// "a.b.c" -> {"a", "b", "c"}; empty pieces are kept ("a..b" has three).
std::vector<std::string> split_key_path(const std::string& key_path);

std::string trim(const std::string& text);
// The first `count` characters (code points, not bytes) of a UTF-8 text: a cut never splits a sequence.
std::string first_characters(const std::string& text, std::size_t count);
std::string digits_only(const std::string& text);
std::string strip_non_ascii(const std::string& text);
// Text safe to show on a terminal or in the log: control code points (C0, DEL, C1) removed, tab
// kept and line feed kept when `keep_line_feeds`. Works on decoded code points, so the UTF-8 of a
// letter ("ş" is C5 9F) is never cut; text without controls comes back byte for byte.
std::string printable_text(const std::string& text, bool keep_line_feeds = true);
QString printable_text(const QString& text, bool keep_line_feeds = true);
std::string to_std(const QString& text);
// The failure's own text (what()); "unknown error" for anything that is no std::exception.
std::string exception_text(const std::exception_ptr& error);
QString to_q(const std::string& text);

}  // namespace qx
