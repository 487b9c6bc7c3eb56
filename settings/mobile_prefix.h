#pragma once
// What the mobile prefix may be: "+" and digits ("+905"), or empty (the filter is off).
#include <algorithm>
#include <cctype>
#include <string>

namespace qx {

inline bool is_valid_mobile_prefix(const std::string& prefix) {
    if (prefix.empty()) return true;
    return prefix.size() > 1 && prefix.front() == '+' &&
           std::all_of(prefix.begin() + 1, prefix.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace qx
