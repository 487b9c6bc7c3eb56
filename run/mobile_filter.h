#pragma once
// The mobile-only switch: a listing's phone number, in any style the map shows it ("0532 …",
// "+90 532 …", "(0532) …", "90532…"), compared in international form with the operator's prefix.
#include <optional>
#include <string>

namespace qx {

// The number in international form ("+905321234567"), read with `region` for numbers written
// without country code; nothing when it is no phone number.
std::optional<std::string> international_number(const std::string& phone, const std::string& region = "TR");

// Whether `phone` in international form begins with `prefix` ("+905").
bool phone_has_prefix(const std::string& phone, const std::string& prefix, const std::string& region = "TR");

}  // namespace qx
