// Store benchmark: one check_phone_exists + save_company pair as the run worker makes it for each
// listing, on the embedded file at 1,000 / 100,000 / 1,000,000 documents (QX_BENCH_MAX_DOCS lowers
// the top size) and on the FerretDB fixture over a growing collection; get_districts on FerretDB.
// Run: <build>/bin/bench_store (ctest -L bench runs it too, but keeps only the tail of its output).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "common/app_dir.h"
#include "common/json_file.h"
#include "store/company_document.h"
#include "store/embedded/embedded_store.h"
#include "store/mongodb/mongodb_manager.h"
#include "support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median_ms, p99_ms, max_ms;
};

// The function sorts its own copy, and at(q) takes index min(size-1, floor(q·size)); for 300
// timings, the median is index 150, p99 is index 297 and max is index 299.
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

// The record depends only on i, so the same i always gives the same phone; for example, i = 7
// gives "+90 5300000007".
qx::BusinessRecord bench_listing(long i) {
    qx::BusinessRecord r;
    r.il = "İstanbul";
    r.ilce = "Kadıköy";
    r.isim = "İşletme " + std::to_string(i);
    r.faaliyet_alani = "Restoran";
    r.telefon = "+90 5" + std::to_string(300000000 + i);
    r.web_sitesi = "https://example.com/" + std::to_string(i);
    r.adres = "Caddesi No " + std::to_string(i);
    r.maps_url = "https://maps.example/place/" + std::to_string(i);
    return r;
}

// Grows the companies table to `target` documents in one transaction, 90 % of them the operator's:
// the same rows save_company writes, without a commit per row.
void grow_to(sqlite3* db, long& stored, long target, const std::string& op) {
    // All rows go into one transaction, so the growth pays for one commit instead of one per row.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO companies(id, telefon, telefon_2, user_id, created_at, doc) "
                       "VALUES(?1, ?2, '', ?3, ?4, ?5)",
                       -1, &insert, nullptr);
    // stored is advanced through the reference, so the next call resumes at the caller's count and
    // adds only the difference to the new target.
    for (; stored < target; ++stored) {
        qx::BusinessRecord r = bench_listing(stored);
        // Every tenth row (stored % 10 == 0) gets a different user id, which leaves 90 % of the
        // rows to the operator.
        qx::prepare_company(r, stored % 10 == 0 ? "64b0000000000000000000ff" : op, "terminal");
        bson_oid_t oid;
        bson_oid_init(&oid, nullptr);
        // The buffer holds 24 hex characters plus the terminator.
        char hex[25];
        bson_oid_to_string(&oid, hex);
        bson_t doc = BSON_INITIALIZER;
        // The BSON document goes into the blob column, while the phone, user id and time are also
        // kept in their own columns next to it.
        qx::append_company(&doc, oid, r);
        sqlite3_bind_text(insert, 1, hex, 24, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, r.telefon.c_str(), -1, SQLITE_TRANSIENT);
        // user_id and created_at are dereferenced, so this relies on prepare_company having filled
        // them.
        sqlite3_bind_text(insert, 3, r.user_id->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, *r.created_at);
        sqlite3_bind_blob(insert, 5, bson_get_data(&doc), static_cast<int>(doc.len), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        // The statement is reset so it can be reused, and the next row's binds replace these ones.
        sqlite3_reset(insert);
        bson_destroy(&doc);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

TEST(BenchStore, EmbeddedCheckAndSavePairAtOneThousandToOneMillionDocuments) {
    const char* max_env = std::getenv("QX_BENCH_MAX_DOCS");
    // A value that atol reads as 0 or less makes every size too large, so no size is measured.
    const long max_docs = max_env ? std::atol(max_env) : 1000000;
    qx::test::TempDir dir;
    const std::string path = (dir / "quarrix.db").string();
    // The store connects first and so sets up the file; a second raw handle to the same file does
    // the bulk growth.
    qx::EmbeddedStore store(qx::EmbeddedSettings{path, {}});
    ASSERT_TRUE(store.connect_quarrix());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string op = "64b000000000000000000001";
    // Fresh listings start at 50,000,000, far above any index the growth writes, so every pair
    // below saves a number that is not yet stored.
    long stored = 0, fresh = 50000000;
    std::vector<std::pair<long, double>> medians;
    for (long size : {1000L, 100000L, 1000000L}) {
        if (size > max_docs) break;
        const auto growing = Clock::now();
        grow_to(db, stored, size, op);
        std::printf("[BENCH] embedded: grown to %ld documents in %.1f s\n", size, ms_since(growing) / 1000);
        std::vector<double> pair_ms, duplicate_ms;
        for (int i = 0; i < 300; ++i) {
            qx::BusinessRecord r = bench_listing(fresh++);
            const auto start = Clock::now();
            // Saving happens only when the check finds no number, which is the order the worker
            // uses for each listing.
            const bool exists = store.check_phone_exists(r.telefon, op);
            const qx::SaveResult saved = exists ? qx::SaveResult{} : store.save_company(r, op, "terminal");
            const bool ok = saved.success();
            const std::string& message = saved.message;
            pair_ms.push_back(ms_since(start));
            ASSERT_TRUE(ok) << message;
        }
        for (int i = 0; i < 300; ++i) {
            const auto start = Clock::now();
            // The query gives the stored number in digits only, with an empty operator id; i·7919
            // % size spreads the picks over the grown rows, for example size 1000 and i = 1 gives
            // index 919.
            ASSERT_TRUE(store.check_phone_exists("905" + std::to_string(300000000 + (i * 7919L) % size), ""));
            duplicate_ms.push_back(ms_since(start));
        }
        // This counts the 300 rows that save_company added, so stored matches the table's row
        // count for the next growth.
        stored += 300;
        char what[80];
        std::snprintf(what, sizeof what, "embedded check + save (new), %ld docs", size);
        print(what, pair_ms.size(), figures(pair_ms));
        std::snprintf(what, sizeof what, "embedded check (stored number), %ld docs", size);
        print(what, duplicate_ms.size(), figures(duplicate_ms));
        medians.emplace_back(size, figures(pair_ms).median_ms);

        std::vector<double> page_ms;
        for (int i = 0; i < 20; ++i) {
            int rows = 0;
            const auto start = Clock::now();
            (void)store.read_operator_documents("companies", op, true,
                                                [&](nlohmann::ordered_json&&) { return ++rows < 100; });
            page_ms.push_back(ms_since(start));
        }
        std::snprintf(what, sizeof what, "embedded newest 100 of the operator, %ld docs", size);
        print(what, page_ms.size(), figures(page_ms));
        std::vector<double> count_ms;
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            EXPECT_GT(store.get_company_count(), 0);
            count_ms.push_back(ms_since(start));
        }
        std::snprintf(what, sizeof what, "embedded get_company_count, %ld docs", size);
        print(what, count_ms.size(), figures(count_ms));
    }
    sqlite3_close(db);
    // The ratio is printed only when more than one size was measured, for example 1,000 and
    // 100,000 docs with a cap of 100,000.
    if (medians.size() > 1) {
        std::printf("[BENCH] embedded check + save median: %.3f ms at %ld docs, %.3f ms at %ld docs (ratio %.2f)\n",
                    medians.front().second, medians.front().first, medians.back().second, medians.back().first,
                    medians.back().second / medians.front().second);
    }
}

TEST(BenchStore, CheckAndSavePairAndDistricts) {
    const auto db = qx::test::use_test_database();
    qx::ConnectionSettings settings;
    settings.host = db.host;
    settings.port = db.port;
    settings.username = db.username;
    settings.password = db.password;
    // The database names are unique, so runs never share data, and both databases are dropped at
    // the end.
    settings.regiona_db = qx::test::unique_name("bench_ref");
    settings.quarrix_db = qx::test::unique_name("bench_app");
    qx::MongoDBManager manager(settings);
    ASSERT_TRUE(manager.connect_regiona());
    ASSERT_TRUE(manager.connect_quarrix());

    constexpr int kRecords = 2000;
    std::vector<double> pair_ms, check_ms, save_ms, duplicate_ms;
    pair_ms.reserve(kRecords);
    // The fields are the same ones bench_listing writes; the check and the save are timed
    // separately, and the pair's time covers both.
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
        const qx::SaveResult saved =
            exists ? qx::SaveResult{} : manager.save_company(r, "64b000000000000000000001", "terminal");
        const bool ok = saved.success();
        const std::string& message = saved.message;
        save_ms.push_back(ms_since(saving));
        pair_ms.push_back(ms_since(start));
        ASSERT_TRUE(ok) << message;
    }
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        // For i below 200, i·10 stays under 2,000, so every number asked for was saved above, in
        // digits-only form.
        ASSERT_TRUE(manager.check_phone_exists("905" + std::to_string(300000000 + i * 10), "64b000000000000000000001"));
        duplicate_ms.push_back(ms_since(start));
    }
    print("FerretDB check + save (new), 0-2000 docs", pair_ms.size(), figures(pair_ms));
    // Comparing the first 200 pairs with the last 200 shows whether a pair slows down as the
    // collection grows to 2,000.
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
    // The reference collections are filled before the reads, which expect all 81 provinces.
    ASSERT_TRUE(ref->collection("provinces").insert_many({(*data)["provinces"].begin(), (*data)["provinces"].end()}));
    ASSERT_TRUE(ref->collection("districts").insert_many({(*data)["districts"].begin(), (*data)["districts"].end()}));
    const auto provinces = manager.get_provinces();
    ASSERT_EQ(provinces.size(), 81u);
    std::vector<double> district_ms;
    // Three rounds over 81 provinces give 243 timings, and each district list must be non-empty.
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

    // Both test databases are dropped, and any error is left unchecked.
    for (auto h : {manager.regiona_database(), manager.quarrix_database()}) {
        bson_error_t error;
        h->client().command(h->name, {{"dropDatabase", 1}}, nullptr, &error);
    }
}

}  // namespace
