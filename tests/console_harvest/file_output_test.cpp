// The console harvest's files, read back by independent readers: headers, order, non-ASCII text,
// quotes, commas and line breaks in values, text cells, file names, failures.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "harvest/file_output.h"
#include "output_readers.h"
#include "support/test_env.h"

namespace qx::test {
namespace {

// All 20 headers in file order: 12 record fields, then the e-mail origin, then 7 listing facts.
const std::vector<std::string> kHeaders = {"İl",        "İlçe",        "Firma Ünvanı",   "Telefon (1)",
                                           "Telefon (2)", "Web Sitesi", "Email",          "Faaliyet Alanı",
                                           "Adres",     "Puan",        "Yorum Sayısı",   "Google Maps URL",
                                           "Email Kaynağı", "Enlem",      "Boylam",         "Yer Kimliği",
                                           "Yer Kodu",  "Çalışma Saatleri", "Durum",  "Sosyal Medya"};

// Takes values in file column order; resize(12) pads a short list with empty strings, so callers
// can give only the leading fields.
BusinessRecord record(std::vector<std::string> v, EmailOrigin origin = EmailOrigin::none) {
    // In file column order: il, ilce, isim, telefon, telefon_2, web, email, faaliyet, adres, puan, yorum, url.
    v.resize(12);
    BusinessRecord r;
    r.il = v[0];
    r.ilce = v[1];
    r.isim = v[2];
    r.telefon = v[3];
    r.telefon_2 = v[4];
    r.web_sitesi = v[5];
    r.email = v[6];
    r.faaliyet_alani = v[7];
    r.adres = v[8];
    r.puan = v[9];
    r.yorum_sayisi = v[10];
    r.maps_url = v[11];
    r.email_origin = origin;
    return r;
}

// A listing with every fact, a negative coordinate and lists whose entries hold separators.
BusinessRecord with_facts(BusinessRecord r) {
    r.facts.latitude = 55.7558;
    // Negative, to check that the minus sign reaches the file unchanged.
    r.facts.longitude = -37.6173;
    r.facts.feature_id = "0x46b54a5a:0x6e3b";
    r.facts.place_id = "ChIJybDUc_xKtUYRTM9XV8zWRD0";
    r.facts.opening_hours = {"Понедельник: 09:00–18:00", "Воскресенье: Закрыто, \"выходной\""};
    r.facts.status = STATUS_CLOSED_TEMPORARILY;
    r.facts.social_links = {"https://vk.com/uyut", "https://t.me/uyut"};
    return r;
}

// Values that break naive writers: separators, quotes, line breaks, Turkish and Cyrillic letters,
// numbers and formulas that must stay text, blanks at the ends, empty fields.
std::vector<BusinessRecord> tricky_records() {
    // Record order matters: the fourth record becomes row 4 of the expected rows, the row the CSV
    // test patches.
    return {
        record({"İstanbul", "Kadıköy", "Öztürk \"Usta\" Kebap, Çiğ Köfte", "+90 212 555 12 34", "0 (216) 444-55-66",
                "https://ozturk.com.tr/?a=1&b=2", "info@ozturk.com.tr", "Restoran",
                "Caferağa Mah. Moda Cad. No:5, 34710 Kadıköy/İstanbul", "4,6", "1234",
                "https://maps.example/maps/place/%C3%96zt%C3%BCrk/data=!4m2"},
               EmailOrigin::found_on_site),
        record({"Ankara", "Çankaya", "Yıldız Fırın", "03124441122", "", "https://yildizfirin.com", "info@yildizfirin.com",
                "Fırın", "", "", "", ""},
               EmailOrigin::made_up),
        with_facts(record({"Москва", "", "Берёзка, кафе «Уют»", "", "", "", "", "Кафе", "ул. Ленина\nд. 5", "4.5", "007", ""})),
        record({"İzmir", "Konak", " Ağaoğlu Şubesi ", "05321234567", "", "", "", "=1+2", "-", "\"", "\"\"", "a,b"}),
        record({"", "", "Ünal", "", "", "", "", "", "", "", "", ""}),
    };
}

// Expected rows are built from output_row, so the read-back tests check the writers against
// output_row, and ColumnsAreInFileOrderWithTheirHeaders checks output_row itself.
std::vector<std::vector<std::string>> expected_rows(const std::vector<BusinessRecord>& records) {
    std::vector<std::vector<std::string>> rows = {kHeaders};
    for (const auto& r : records) {
        const auto values = output_row(r);
        rows.emplace_back(values.begin(), values.end());
    }
    return rows;
}

// Runs the test body inside a fresh working directory.
class FileOutputTest : public testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override { std::filesystem::current_path(old_cwd_); }
    TempDir dir_;
    std::filesystem::path old_cwd_;
};

TEST_F(FileOutputTest, ColumnsAreInFileOrderWithTheirHeaders) {
    ASSERT_EQ(OUTPUT_COLUMNS.size(), kHeaders.size());
    const std::vector<std::string> keys = {"il",    "ilce",           "isim",  "telefon", "telefon_2",    "web_sitesi",
                                           "email", "faaliyet_alani", "adres", "puan",    "yorum_sayisi", "maps_url"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(OUTPUT_COLUMNS[i].key, keys[i]);
        EXPECT_EQ(OUTPUT_COLUMNS[i].header, kHeaders[i]);
    }
    // output_row follows the same order (faaliyet_alani moves behind email).
    BusinessRecord r;
    // field(key) returns a pointer to the string member named by the key; each is set to "v" plus
    // its index.
    for (std::size_t i = 0; i < keys.size(); ++i) *r.field(keys[i]) = "v" + std::to_string(i);
    const auto row = output_row(r);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(row[i], "v" + std::to_string(i)) << keys[i];
    // The thirteenth: where the e-mail came from, only when there is one.
    EXPECT_EQ(OUTPUT_COLUMNS[12].key, "email_kaynagi");
    EXPECT_EQ(OUTPUT_COLUMNS[12].header, kHeaders[12]);
    struct OriginCase {
        std::string email;
        EmailOrigin origin;
        std::string cell;
    };
    // The origin shows only when there is an e-mail: a made-up origin without one still gives an
    // empty cell.
    for (const auto& c : std::vector<OriginCase>{{"a@firma.com", EmailOrigin::found_on_site, "sitede_bulundu"},
                                                 {"info@firma.com", EmailOrigin::made_up, "uretildi"},
                                                 {"", EmailOrigin::none, ""},
                                                 {"", EmailOrigin::made_up, ""}}) {
        r.email = c.email;
        r.email_origin = c.origin;
        EXPECT_EQ(output_row(r)[12], c.cell) << c.email;
    }
    // Then the listing's facts, empty where unknown.
    const auto facts_row = output_row(with_facts({}));
    EXPECT_EQ(std::vector<std::string>(facts_row.begin() + 13, facts_row.end()),
              (std::vector<std::string>{"55.7558", "-37.6173", "0x46b54a5a:0x6e3b", "ChIJybDUc_xKtUYRTM9XV8zWRD0",
                                        "Понедельник: 09:00–18:00; Воскресенье: Закрыто, \"выходной\"",
                                        "gecici_kapali", "https://vk.com/uyut https://t.me/uyut"}));
    // A default record leaves every fact column empty.
    for (std::size_t c = 13; c < OUTPUT_COLUMNS.size(); ++c) EXPECT_EQ(output_row({})[c], "") << c;
}

TEST_F(FileOutputTest, CsvReadsBackExactly) {
    const auto records = tricky_records();
    std::ostringstream out;
    EXPECT_EQ(save_to_csv(records, "out.csv", out), "out.csv");
    EXPECT_EQ(out.str(), "\n[OK] 5 kayıt 'out.csv' dosyasına kaydedildi\n");
    std::string error;
    // The error is checked as well as the rows, so a reader failure cannot pass as empty rows.
    const Rows rows = read_csv("out.csv", &error);
    EXPECT_EQ(error, "");
    // The formula-like "=1+2" comes back as text behind an apostrophe; everything else exactly.
    auto expected = expected_rows(records);
    // Row 4 (fourth record) column 7: the CSV reader returns the apostrophe the writer added.
    expected[4][7] = "'=1+2";
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(file_names(dir_.path()), std::vector<std::string>{"out.csv"});
}

TEST_F(FileOutputTest, CsvCellsThatASpreadsheetWouldEvaluateStartWithAnApostrophe) {
    // Values starting with =, @, tab, CR, or a + or - that does not begin a number get an
    // apostrophe; phone numbers, a negative coordinate and a lone "-" stay as they are. Values
    // with quotes, commas or a CR are also quoted, with inner quotes doubled.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tcmd", "'\tcmd"},
        {"\rcmd", "\"'\rcmd\""},
        {"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
        {"+cmd", "'+cmd"},
        {"+90 532 000 00 00", "+90 532 000 00 00"},
        {"+90 (212) 555-12-34", "+90 (212) 555-12-34"},
        {"-33.8688197", "-33.8688197"},
        {"-", "-"},
        {"0 (216) 444-55-66", "0 (216) 444-55-66"},
        {"a=b", "a=b"},
        {"", ""},
        {"Şişli", "Şişli"},
    };
    // Each case is checked on its own, with its input shown on failure.
    for (const auto& [value, written] : cases) EXPECT_EQ(csv_field(value), written) << value;
}

TEST_F(FileOutputTest, CsvBytesFollowRfc4180WithBomAndCrlf) {
    std::vector<BusinessRecord> records = {record({"Ağrı", "a,b", "say \"hi\"", "x\ny", "", "plain"})};
    std::ostringstream out;
    save_to_csv(records, "exact.csv", out);
    const std::string header = "İl,İlçe,Firma Ünvanı,Telefon (1),Telefon (2),Web Sitesi,Email,Faaliyet Alanı,Adres,Puan,"
                               "Yorum Sayısı,Google Maps URL,Email Kaynağı,Enlem,Boylam,Yer Kimliği,Yer Kodu,"
                               "Çalışma Saatleri,Durum,Sosyal Medya\r\n";
    // UTF-8 BOM, CRLF after every row, quotes only around fields with a comma, a quote or a line
    // break; the LF inside a quoted field stays a bare LF. The six given values are followed by 14
    // empty fields up to column 19.
    EXPECT_EQ(read_file("exact.csv"), "\xEF\xBB\xBF" + header + "Ağrı,\"a,b\",\"say \"\"hi\"\"\",\"x\ny\",,plain,,,,,,,,,,,,,,\r\n");
    // A lone CR is also quoted, while outer spaces alone need no quotes.
    EXPECT_EQ(csv_field("a\rb"), "\"a\rb\"");
    EXPECT_EQ(csv_field(" spaced "), " spaced ");
}

TEST_F(FileOutputTest, ExcelReadsBackExactlyAsTextCellsOnSheet1) {
    const auto records = tricky_records();
    std::ostringstream out;
    EXPECT_EQ(save_to_excel(records, "out.xlsx", out), "out.xlsx");
    EXPECT_EQ(out.str(), "\n[OK] 5 kayıt 'out.xlsx' dosyasına kaydedildi\n");
    std::string error;
    const XlsxContent content = read_xlsx("out.xlsx", &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(content.sheet_names, std::vector<std::string>{"Sheet1"});
    // Unlike the CSV, "=1+2" reads back without an apostrophe.
    EXPECT_EQ(content.rows, expected_rows(records));
    // Every cell is a text cell: no numbers ("1234", "05321234567", "4.5") and no formulas ("=1+2").
    for (const auto& type : content.cell_types) EXPECT_TRUE(type == "s" || type == "inlineStr") << "cell type '" << type << "'";
    EXPECT_EQ(file_names(dir_.path()), std::vector<std::string>{"out.xlsx"});
}

TEST_F(FileOutputTest, DefaultNamesCarryTheLocalTimeAndLandInTheWorkingDirectory) {
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 7;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 3;
    // -1 lets mktime work out daylight saving time, so the name shows the same wall-clock time as
    // the fields.
    when.tm_isdst = -1;
    // Month, day, hour, minute and second are zero-padded; tm_mon counts from zero, so 2 becomes
    // 03.
    EXPECT_EQ(default_output_filename(".xlsx", std::mktime(&when)), "google_maps_veriler_20240307_090503.xlsx");
    when.tm_hour = 23;
    // Hour 23 checks that the name uses the 24-hour clock.
    EXPECT_EQ(default_output_filename(".csv", std::mktime(&when)), "google_maps_veriler_20240307_230503.csv");

    const std::regex pattern(R"(google_maps_veriler_\d{8}_\d{6}\.(xlsx|csv))");
    std::ostringstream out;
    // An empty name picks the default; the two files differ by extension, so both may carry the
    // same second.
    const std::string excel = save_to_excel(tricky_records(), {}, out);
    const std::string csv = save_to_csv(tricky_records(), {}, out);
    EXPECT_TRUE(std::regex_match(excel, pattern)) << excel;
    EXPECT_TRUE(std::regex_match(csv, pattern)) << csv;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_.path() / excel));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_.path() / csv));
    EXPECT_EQ(out.str(), "\n[OK] 5 kayıt '" + excel + "' dosyasına kaydedildi\n\n[OK] 5 kayıt '" + csv +
                             "' dosyasına kaydedildi\n");
}

TEST_F(FileOutputTest, NoRecordsWriteNoFile) {
    for (const bool excel : {true, false}) {
        std::ostringstream out;
        // An empty record list returns an empty name for either format, after printing only the
        // warning.
        const std::string name = excel ? save_to_excel({}, {}, out) : save_to_csv({}, {}, out);
        EXPECT_EQ(name, "");
        EXPECT_EQ(out.str(), "[UYARI] Kaydedilecek veri bulunamadı!\n");
    }
    EXPECT_TRUE(file_names(dir_.path()).empty());
}

TEST_F(FileOutputTest, AnExistingFileIsReplaced) {
    // Longer than the new content, so a writer that did not truncate would leave old bytes after
    // the new ones.
    write_file(dir_.path() / "same.csv", "old content that is longer than the new one .................................");
    write_file(dir_.path() / "same.xlsx", "not a workbook");
    std::ostringstream out;
    const std::vector<BusinessRecord> one = {record({"Bursa", "Nilüfer", "Yeni"})};
    save_to_csv(one, "same.csv", out);
    save_to_excel(one, "same.xlsx", out);
    std::string error;
    EXPECT_EQ(read_csv("same.csv", &error), expected_rows(one));
    // The same error string is reused, so the check after it covers the second read.
    EXPECT_EQ(read_xlsx("same.xlsx", &error).rows, expected_rows(one));
    EXPECT_EQ(error, "");
    EXPECT_EQ(file_names(dir_.path()), (std::vector<std::string>{"same.csv", "same.xlsx"}));
}

TEST_F(FileOutputTest, AFailedWriteReachesTheCallerAndLeavesNothingBehind) {
    const std::vector<BusinessRecord> one = {record({"Bursa", "Nilüfer", "Yeni"})};
    // Directories named like the target files make the write fail there.
    std::filesystem::create_directory("taken.csv");
    std::filesystem::create_directory("taken.xlsx");
    write_file(dir_.path() / "taken.csv" / "keep", "x");
    struct Case {
        std::string name;
        bool excel;
    } cases[] = {{"missing/out.csv", false}, {"missing/out.xlsx", true}, {"taken.csv", false}, {"taken.xlsx", true}};
    for (const auto& c : cases) {
        std::ostringstream out;
        // The failure reaches the caller as std::runtime_error, with no save line printed.
        EXPECT_THROW(c.excel ? save_to_excel(one, c.name, out) : save_to_csv(one, c.name, out), std::runtime_error) << c.name;
        EXPECT_EQ(out.str(), "") << c.name;
    }
    // The directories that stood in the way are untouched and no temporary file is left.
    EXPECT_EQ(file_names(dir_.path()), (std::vector<std::string>{"taken.csv", "taken.xlsx"}));
    EXPECT_EQ(file_names(dir_.path() / "taken.csv"), std::vector<std::string>{"keep"});
}

}  // namespace
}  // namespace qx::test
