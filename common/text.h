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
std::string digits_only(const std::string& text);
std::string strip_non_ascii(const std::string& text);
std::string to_std(const QString& text);
// The failure's own text (what()); "unknown error" for anything that is no std::exception.
std::string exception_text(const std::exception_ptr& error);
QString to_q(const std::string& text);

}  // namespace qx
