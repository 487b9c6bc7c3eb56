#include "harvest/file_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/platform/process.h"
#include "common/xlsx_writer.h"

namespace qx {
namespace fs = std::filesystem;

namespace {

// The CSV file is written through a temporary file beside `target`, renamed over it only when
// everything was written; the temporary file is removed on any failure. (The XLSX writer does the same.)
class StagedFile {
public:
    explicit StagedFile(const std::string& target)
        : target_(target), staging_(target + ".part" + std::to_string(platform::current_process())) {}
    ~StagedFile() {
        if (!committed_) {
            std::error_code ec;
            fs::remove(staging_, ec);
        }
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const std::string& path() const { return staging_; }
    void commit() {
        std::error_code ec;
        fs::rename(staging_, target_, ec);
        if (ec) throw std::runtime_error("[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": '" + target_ + "'");
        committed_ = true;
    }

private:
    std::string target_;
    std::string staging_;
    bool committed_ = false;
};

void report_saved(std::ostream& out, std::size_t count, const std::string& filename) {
    out << "\n[OK] " << count << " kayıt '" << filename << "' dosyasına kaydedildi\n" << std::flush;
}

bool nothing_to_save(const std::vector<BusinessRecord>& results, std::ostream& out) {
    if (!results.empty()) return false;
    out << "[UYARI] Kaydedilecek veri bulunamadı!\n" << std::flush;
    return true;
}

std::string open_error(const std::string& filename) {
    return "[Errno " + std::to_string(errno) + "] " + std::strerror(errno) + ": '" + filename + "'";
}

}  // namespace

std::array<std::string, 20> output_row(const BusinessRecord& record) {
    const auto fact = [&](const char* key) { return fact_text(key, record.facts); };
    return {record.il,      record.ilce,  record.isim,           record.telefon, record.telefon_2, record.web_sitesi,
            record.email,   record.faaliyet_alani, record.adres, record.puan,    record.yorum_sayisi, record.maps_url,
            record.email.empty() ? std::string() : email_origin_value(record.email_origin),
            fact(LATITUDE_KEY), fact(LONGITUDE_KEY), fact(FEATURE_ID_KEY), fact(PLACE_ID_KEY), fact(HOURS_KEY),
            fact(STATUS_KEY), fact(SOCIAL_KEY)};
}

std::string default_output_filename(const std::string& extension, std::time_t now) {
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    return std::string("google_maps_veriler_") + stamp + extension;
}

bool csv_formula_start(const std::string& value) {
    if (value.empty()) return false;
    switch (value.front()) {
        case '=':
        case '@':
        case '\t':
        case '\r': return true;
        case '+':
        case '-':
            // "+90 532 000 00 00" is a phone number and "-33.8688197" a coordinate, not formulas;
            // anything else after a sign may be.
            return value.find_first_not_of("0123456789 ()+-.") != std::string::npos;
        default: return false;
    }
}

std::string csv_field(const std::string& value_in) {
    // A spreadsheet evaluates a cell that starts like a formula; the leading apostrophe makes it text.
    const std::string value = csv_formula_start(value_in) ? "'" + value_in : value_in;
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string save_to_excel(const std::vector<BusinessRecord>& results, const std::string& filename, std::ostream& out) {
    if (nothing_to_save(results, out)) return {};
    const std::string name = filename.empty() ? default_output_filename(".xlsx") : filename;
    std::vector<std::string> headers;
    for (const OutputColumn& column : OUTPUT_COLUMNS) headers.emplace_back(column.header);
    const auto fill = [&](std::size_t r, XlsxRowWriter& row) {
        const auto values = output_row(results[r]);
        for (std::size_t c = 0; c < values.size(); ++c) row.text(c, values[c]);
    };
    if (const auto written = write_xlsx(name, headers, results.size(), fill); !written) {
        throw std::runtime_error(written.error());
    }
    report_saved(out, results.size(), name);
    return name;
}

std::string save_to_csv(const std::vector<BusinessRecord>& results, const std::string& filename, std::ostream& out) {
    if (nothing_to_save(results, out)) return {};
    const std::string name = filename.empty() ? default_output_filename(".csv") : filename;
    StagedFile file(name);
    {
        std::ofstream csv(file.path(), std::ios::binary | std::ios::trunc);
        if (!csv) throw std::runtime_error(open_error(name));
        auto write_row = [&](const auto& values) {
            for (std::size_t c = 0; c < values.size(); ++c) {
                if (c) csv << ',';
                csv << csv_field(values[c]);
            }
            csv << "\r\n";
        };
        csv << "\xEF\xBB\xBF";
        std::array<std::string, OUTPUT_COLUMNS.size()> headers;
        for (std::size_t c = 0; c < OUTPUT_COLUMNS.size(); ++c) headers[c] = OUTPUT_COLUMNS[c].header;
        write_row(headers);
        for (const auto& record : results) write_row(output_row(record));
        csv.close();
        if (csv.fail()) throw std::runtime_error("Cannot write '" + name + "'");
    }
    file.commit();
    report_saved(out, results.size(), name);
    return name;
}

}  // namespace qx
