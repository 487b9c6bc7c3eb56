// Speed of the console harvest's file writers: a large run written to Excel and CSV, and the
// Excel file read back once to show the figures are for a complete, readable file.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <sstream>

#include "harvest/file_output.h"
#include "output_readers.h"
#include "support/test_env.h"

namespace qx::test {
namespace {

// Names mix Turkish and Cyrillic letters, quotes and commas so the writers pay for escaping and
// non-ASCII text; e.g. i = 4 gives the Cyrillic name ending in 4, district Üsküdar (4 % 2 is 0)
// and telephone "+90 212 555 1004".
std::vector<BusinessRecord> many_records(std::size_t count) {
    std::vector<BusinessRecord> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        BusinessRecord r;
        r.il = "İstanbul";
        r.ilce = i % 2 ? "Kadıköy" : "Üsküdar";
        r.isim = (i % 5 == 4 ? "Берёзка, кафе №" : "Öztürk \"Usta\" Çiğ Köfte ") + std::to_string(i);
        r.faaliyet_alani = "Restoran";
        r.telefon = "+90 212 555 " + std::to_string(1000 + i % 9000);
        r.web_sitesi = "https://ozturk" + std::to_string(i) + ".com.tr/";
        r.email = "info@ozturk" + std::to_string(i) + ".com.tr";
        r.adres = "Caferağa Mah. Moda Cad. No:" + std::to_string(i % 200) + ", 34710 Kadıköy/İstanbul";
        r.puan = "4,6";
        r.yorum_sayisi = std::to_string(i % 3000);
        r.maps_url = "https://maps.example/maps/place/%C3%96zt%C3%BCrk+" + std::to_string(i) + "/data=!4m2!3m1!1s0x0:0x" +
                     std::to_string(i);
        records.push_back(std::move(r));
    }
    return records;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST(BenchConsole, WritersOnALargeRun) {
    TempDir dir;
    // Both sizes write to the same two paths, so each round overwrites the previous files.
    for (const std::size_t count : {1000u, 20000u}) {
        const auto records = many_records(count);
        // The writers' messages go into a string stream that is never printed, keeping console
        // output out of the timings.
        std::ostringstream out;
        auto start = std::chrono::steady_clock::now();
        save_to_excel(records, (dir / "bench.xlsx").string(), out);
        const double excel_ms = ms_since(start);
        start = std::chrono::steady_clock::now();
        save_to_csv(records, (dir / "bench.csv").string(), out);
        const double csv_ms = ms_since(start);
        std::string error;
        // The Excel file is read back only after both timings, so reading costs nothing in the
        // figures; it must hold one row per record plus one more.
        const auto content = read_xlsx(dir / "bench.xlsx", &error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(content.rows.size(), count + 1);
        // File sizes are whole KiB, cut down by integer division.
        std::cout << count << " records: Excel " << excel_ms << " ms ("
                  << std::filesystem::file_size(dir / "bench.xlsx") / 1024 << " KiB), CSV " << csv_ms << " ms ("
                  << std::filesystem::file_size(dir / "bench.csv") / 1024 << " KiB)\n";
    }
}

}  // namespace
}  // namespace qx::test
