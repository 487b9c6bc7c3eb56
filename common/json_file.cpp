#include "common/json_file.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <QSaveFile>
#include <QString>

namespace qx {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

Result<ordered_json> read_json_file(const std::filesystem::path& path) {
    const auto text = read_whole_file(path);
    if (!text) return fail("cannot open " + path.string());
    try {
        return ordered_json::parse(*text);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

ordered_json integral_numbers(const ordered_json& value) {
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15) {
            return static_cast<std::int64_t>(d);
        }
        return value;
    }
    if (value.is_object()) {
        ordered_json out = ordered_json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = integral_numbers(it.value());
        return out;
    }
    if (value.is_array()) {
        ordered_json out = ordered_json::array();
        for (const auto& item : value) out.push_back(integral_numbers(item));
        return out;
    }
    return value;
}

std::string dump_pretty(const ordered_json& value, NumberForm numbers) {
    const ordered_json& written = numbers == NumberForm::Integral ? integral_numbers(value) : value;
    return written.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Status write_json_file(const std::filesystem::path& path, const ordered_json& value, NumberForm numbers) {
    // A temporary file of its own (made exclusively, never through a planted link), readable by
    // the user only, renamed over the file when whole.
    QSaveFile out(QString::fromStdString(path.string()));
    const std::string text = dump_pretty(value, numbers);
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !out.commit()) {
        return fail("cannot write " + path.string() + ": " + out.errorString().toStdString());
    }
    return {};
}

std::string text_member(const ordered_json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t integer_member(const ordered_json& object, const char* key) {
    if (!object.is_object()) return 0;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return 0;
    // A fraction is cut off, as a conversion would; a number no 64-bit integer holds reads as 0.
    const ordered_json whole = it->is_number_float() ? ordered_json(std::trunc(it->get<double>())) : *it;
    return whole_number(whole, INT64_MIN, INT64_MAX).value_or(0);
}

std::optional<std::int64_t> whole_number(const ordered_json& value, std::int64_t low, std::int64_t high) {
    if (value.is_number_unsigned()) {
        const std::uint64_t u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        const auto n = static_cast<std::int64_t>(u);
        return n >= low && n <= high ? std::optional<std::int64_t>(n) : std::nullopt;
    }
    if (value.is_number_integer()) {
        const std::int64_t n = value.get<std::int64_t>();
        return n >= low && n <= high ? std::optional<std::int64_t>(n) : std::nullopt;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Compared as doubles before any conversion; the bounds of an int convert exactly, and the
        // fixed limit keeps a 64-bit one (rounded up as a double) from being converted.
        if (!std::isfinite(d) || std::trunc(d) != d || d < static_cast<double>(low) || d > static_cast<double>(high) ||
            std::fabs(d) >= 9.2e18) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

}  // namespace qx
