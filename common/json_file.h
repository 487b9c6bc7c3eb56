#pragma once
// JSON files as the program writes them: UTF-8, 2-space indent, non-ASCII unescaped, member order
// kept, whole numbers written as 1 rather than 1.0.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace qx {

using ordered_json = nlohmann::ordered_json;

// The file's bytes as they are; nothing when it cannot be opened.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// The parsed file, or why not (missing file, unreadable, not JSON).
Result<ordered_json> read_json_file(const std::filesystem::path& path);

// How numbers are written: whole floating-point values as integers (1.0 as 1), or each number in the
// form it has in the tree (1.0 stays 1.0, 1 stays 1).
enum class NumberForm { Integral, AsInTree };

// Writes through a temporary file and a rename, so a crash never leaves half a file.
Status write_json_file(const std::filesystem::path& path, const ordered_json& value,
                       NumberForm numbers = NumberForm::Integral);

std::string dump_pretty(const ordered_json& value, NumberForm numbers = NumberForm::Integral);

// The text of `object`'s member `key`; empty when either is missing or the member is not text.
std::string text_member(const ordered_json& object, const char* key);
// The whole number of `object`'s member `key`; 0 when either is missing, the member is no number or
// a number no 64-bit integer holds (a fraction is cut off).
std::int64_t integer_member(const ordered_json& object, const char* key);
// `value` when it is a whole number between `low` and `high` (1.0 counts; 1.5 does not); nothing
// otherwise. A checked read: converting a number outside the target's range is undefined.
std::optional<std::int64_t> whole_number(const ordered_json& value, std::int64_t low, std::int64_t high);

// Floating-point members holding whole numbers become integers (recursively).
ordered_json integral_numbers(const ordered_json& value);

}  // namespace qx
