// Store benchmark against the FerretDB fixture: one check_phone_exists + save_company pair as the
// run worker makes it for each listing, over a growing collection, and get_districts.
// Run: <build>/bin/bench_store (ctest -L bench runs it too, but keeps only the tail of its output).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "common/app_dir.h"
#include "common/json_file.h"
#include "store/mongodb/mongodb_manager.h"
#include "support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median_ms, p99_ms, max_ms;
};

Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    return {at(0.5), at(0.99), ms.back()};
}

void print(const char* what, std::size_t n, const Figures& f) {
    std::printf("[BENCH] %-44s n=%-5zu median %7.3f ms   p99 %7.3f ms   max %7.3f ms\n", what, n, f.median_ms,
                f.p99_ms, f.max_ms);
    std::fflush(stdout);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(BenchStore, CheckAndSavePairAndDistricts) {
    const auto db = qx::test::use_test_database();
    qx::ConnectionSettings settings;
    settings.host = db.host;
    settings.port = db.port;
    settings.username = db.username;
    settings.password = db.password;
    settings.regiona_db = qx::test::unique_name("bench_ref");
    settings.quarrix_db = qx::test::unique_name("bench_app");
    qx::MongoDBManager manager(settings);
    ASSERT_TRUE(manager.connect_regiona());
    ASSERT_TRUE(manager.connect_quarrix());

    constexpr int kRecords = 2000;
    std::vector<double> pair_ms, check_ms, save_ms, duplicate_ms;
    pair_ms.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        qx::BusinessRecord r;
        r.il = "İstanbul";
        r.ilce = "Kadıköy";
        r.isim = "İşletme " + std::to_string(i);
        r.faaliyet_alani = "Restoran";
        r.telefon = "+90 5" + std::to_string(300000000 + i);
        r.web_sitesi = "https://example.com/" + std::to_string(i);
        r.adres = "Caddesi No " + std::to_string(i);
        r.maps_url = "https://maps.example/place/" + std::to_string(i);
        const auto start = Clock::now();
        const bool exists = manager.check_phone_exists(r.telefon, "64b000000000000000000001");
        check_ms.push_back(ms_since(start));
        const auto saving = Clock::now();
        const auto [ok, message] = exists ? std::pair{false, std::string()}
                                          : manager.save_company(r, "64b000000000000000000001", "terminal");
        save_ms.push_back(ms_since(saving));
        pair_ms.push_back(ms_since(start));
        ASSERT_TRUE(ok) << message;
    }
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        ASSERT_TRUE(manager.check_phone_exists("905" + std::to_string(300000000 + i * 10), "64b000000000000000000001"));
        duplicate_ms.push_back(ms_since(start));
    }
    print("check_phone_exists + save_company (new)", pair_ms.size(), figures(pair_ms));
    const std::vector<double> first(pair_ms.begin(), pair_ms.begin() + 200);
    const std::vector<double> last(pair_ms.end() - 200, pair_ms.end());
    print("  the first 200 pairs (0-200 stored)", first.size(), figures(first));
    print("  the last 200 pairs (1800-2000 stored)", last.size(), figures(last));
    print("  of which check_phone_exists", check_ms.size(), figures(check_ms));
    print("  of which save_company", save_ms.size(), figures(save_ms));
    print("check_phone_exists (stored number)", duplicate_ms.size(), figures(duplicate_ms));

    // The bundled reference data, then every province's districts in turn.
    const auto data = qx::read_json_file(qx::test::source_dir() / "store" / "data" / "turkey_regions.json");
    ASSERT_TRUE(data);
    const auto ref = manager.regiona_database();
    ASSERT_TRUE(ref->collection("provinces").insert_many({(*data)["provinces"].begin(), (*data)["provinces"].end()}));
    ASSERT_TRUE(ref->collection("districts").insert_many({(*data)["districts"].begin(), (*data)["districts"].end()}));
    const auto provinces = manager.get_provinces();
    ASSERT_EQ(provinces.size(), 81u);
    std::vector<double> district_ms;
    for (int round = 0; round < 3; ++round) {
        for (const auto& p : provinces) {
            const auto start = Clock::now();
            const auto list = manager.get_districts(p.key());
            district_ms.push_back(ms_since(start));
            ASSERT_FALSE(list.empty());
        }
    }
    print("get_districts", district_ms.size(), figures(district_ms));
    std::vector<double> province_ms;
    for (int i = 0; i < 50; ++i) {
        const auto start = Clock::now();
        ASSERT_EQ(manager.get_provinces().size(), 81u);
        province_ms.push_back(ms_since(start));
    }
    print("get_provinces", province_ms.size(), figures(province_ms));

    for (auto h : {manager.regiona_database(), manager.quarrix_database()}) {
        bson_error_t error;
        h->client().command(h->name, {{"dropDatabase", 1}}, nullptr, &error);
    }
}

}  // namespace
