/*
 * Reads and writes the per-language sector lists, and keeps the Turkish list in SECTORS once
 * start-up has read it. load_sectors finds the file through sectors_file, parses it whole and
 * passes its `sectors` member to sector_names, which keeps only non-empty strings. Every failure
 * ends as a console line and an empty list, not an exception. save_sectors sorts a copy and writes
 * it through write_json_file. default_sectors and read_startup_sectors share one once_flag, so
 * whichever runs first fills SECTORS and later calls only read it.
 */
#include "i18n/sectors.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/app_dir.h"
#include "common/console.h"
#include "common/json_file.h"

namespace qx {
namespace {

// The language code goes into the file name unchanged, so `tr` gives sectors_tr.json.
std::filesystem::path sectors_file(const std::string& language) {
    return application_directory() / ("sectors_" + language + ".json");
}

std::string upper(std::string text) {
    // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values;
    // `tr` shows as TR in the console lines.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The array's non-empty texts; anything else (numbers, null, objects, empty texts) is skipped
// with one warning for the whole file.
std::vector<std::string> sector_names(const nlohmann::json& items, const std::filesystem::path& path) {
    // Caught by load_sectors's outer handler, so a member that is not an array empties the whole
    // list instead of having its items skipped.
    if (!items.is_array()) throw std::runtime_error("'sectors' is not a list");
    std::vector<std::string> names;
    std::size_t skipped = 0;
    for (const auto& item : items) {
        // For ["A", 3, ""] only A is kept and two items count as skipped.
        if (item.is_string() && !item.get_ref<const std::string&>().empty()) {
            names.push_back(item.get<std::string>());
        } else {
            ++skipped;
        }
    }
    if (skipped > 0) {
        console_line("[WARNING] " + std::to_string(skipped) + " gecersiz sektor atlandi: " + path.string());
    }
    return names;
}

}  // namespace

std::vector<std::string> SECTORS;

void read_startup_sectors() {
    static std::once_flag once;
    // call_once also makes concurrent first calls wait until the one load has finished, so no
    // caller sees a half-filled SECTORS.
    std::call_once(once, [] { SECTORS = load_sectors("tr"); });
}

std::vector<std::string> load_sectors(const std::string& language) {
    const auto path = sectors_file(language);
    try {
        std::error_code ec;
        // With the error_code overload, a path that cannot be checked counts as missing instead of
        // throwing.
        if (!std::filesystem::exists(path, ec)) {
            console_line("[ERROR] Sektor dosyasi bulunamadi: " + path.string());
            return {};
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + path.string());
        std::stringstream buffer;
        buffer << in.rdbuf();
        nlohmann::json data;
        // Parse errors get their own console line; any other exception falls to the outer handler.
        try {
            data = nlohmann::json::parse(buffer.str());
        } catch (const nlohmann::json::parse_error& e) {
            console_line(std::string("[ERROR] JSON parse hatasi: ") + e.what());
            return {};
        }
        std::vector<std::string> sectors;
        // A top-level array, or an object without `sectors`, is not an error: the list stays empty
        // and the OK line reports 0.
        if (data.is_object() && data.contains("sectors")) sectors = sector_names(data.at("sectors"), path);
        console_line("[OK] " + std::to_string(sectors.size()) + " sektor yuklendi (" + upper(language) + ")");
        return sectors;
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Sektor yuklenirken hata: ") + e.what());
        return {};
    }
}

bool save_sectors(const std::vector<std::string>& sectors, const std::string& language) {
    try {
        // UTF-8 byte order is code point order.
        std::vector<std::string> sorted = sectors;
        // Plain byte comparison of std::string; duplicates are kept.
        std::sort(sorted.begin(), sorted.end());
        ordered_json data = ordered_json::object();
        data["sectors"] = sorted;
        // The write error's text becomes the exception message, so the single catch below reports
        // it.
        if (const auto written = write_json_file(sectors_file(language), data); !written) {
            throw std::runtime_error(written.error());
        }
        console_line("[OK] " + std::to_string(sorted.size()) + " sektor kaydedildi (" + upper(language) + ")");
        return true;
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Sektor kaydedilemedi: ") + e.what());
        return false;
    }
}

const std::vector<std::string>& default_sectors() {
    read_startup_sectors();
    return SECTORS;
}

}  // namespace qx
