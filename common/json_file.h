#pragma once
// JSON files as the program writes them: UTF-8, 2-space indent, non-ASCII unescaped, member order
// kept, whole numbers written as 1 rather than 1.0.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qx {

using ordered_json = nlohmann::ordered_json;

// The parsed file, or nothing with `error` set (missing file, unreadable, not JSON).
std::optional<ordered_json> read_json_file(const std::filesystem::path& path, std::string* error = nullptr);

// Writes through a temporary file and a rename, so a crash never leaves half a file.
bool write_json_file(const std::filesystem::path& path, const ordered_json& value, std::string* error = nullptr);

std::string dump_pretty(const ordered_json& value);

// Floating-point members holding whole numbers become integers (recursively).
ordered_json integral_numbers(const ordered_json& value);

}  // namespace qx
