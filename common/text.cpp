#include "common/text.h"

#include <cctype>

namespace qx {

QString fold_for_search(const QString& text) {
    QString lowered = text.toLower();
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
        parts.push_back(key_path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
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

}  // namespace qx
