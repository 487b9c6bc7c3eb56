// The one-query district lists of the ALL PROVINCES entry answer exactly what asking province by
// province answers, including a province keyed by its plate code.
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/reference_data.h"
#include "store/mongodb/mongodb_manager.h"
#include "config/secure_config.h"
#include "support/test_env.h"

namespace {

using nlohmann::ordered_json;

// Seeds a fresh uniquely named region database with four provinces and seven districts. It then
// compares `districts_of_provinces`, which answers for every province at once, with
// `get_districts` asked once per province. The lists must match in length, order, names and SQL
// ids for each province. The seeds include a province without `sql_id`, whose districts are keyed
// by the plate code as a string, and a province with no districts at all.
TEST(ReferenceData, OneQueryEqualsOneQueryPerProvince) {
    qx::test::use_test_database();
    const std::string db_name = qx::test::unique_name("qx_ref");
    ::setenv("MONGODB_REGIONA_DB", db_name.c_str(), 1);
    qx::SecureConfig::set_encrypted_data(std::nullopt);
    qx::MongoDBManager manager;
    ASSERT_TRUE(manager.connect_regiona());
    const auto db = manager.regiona_database();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->collection("provinces").insert_many({
        ordered_json{{"name", "Zonguldak"}, {"sql_id", 67}, {"plaka", "67"}},
        ordered_json{{"name", "Ankara"}, {"sql_id", 6}, {"plaka", "06"}},
        ordered_json{{"name", "Plakali"}, {"plaka", "99"}},  // no sql_id: districts point at the plate code
        ordered_json{{"name", "Bos"}, {"sql_id", 5}, {"plaka", "05"}},
    }));
    // "99" as a string matches the plate of Plakali, but the number 99 does not, so "Wrong type"
    // belongs to no province. Province 42 does not exist, and Bos (5) has no districts.
    ASSERT_TRUE(db->collection("districts").insert_many({
        ordered_json{{"province_id", 6}, {"name", "Yenimahalle"}, {"sql_id", 601}},
        ordered_json{{"province_id", 6}, {"name", "Çankaya"}, {"sql_id", 602}},
        ordered_json{{"province_id", 6}, {"name", "Altındağ"}, {"sql_id", 603}},
        ordered_json{{"province_id", 67}, {"name", "Ereğli"}, {"sql_id", 6701}},
        ordered_json{{"province_id", "99"}, {"name", "Merkez"}, {"sql_id", 9901}},
        ordered_json{{"province_id", 99}, {"name", "Wrong type"}, {"sql_id", 9902}},
        ordered_json{{"province_id", 42}, {"name", "Elsewhere"}, {"sql_id", 4201}},
    }));

    const auto provinces = manager.get_provinces();
    ASSERT_EQ(provinces.size(), 4u);
    // One list per province comes back, in the same order as `provinces`, so index i lines up with
    // provinces[i].
    const auto together = qx::districts_of_provinces(manager, provinces);
    ASSERT_TRUE(together);
    ASSERT_EQ(together->size(), provinces.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < provinces.size(); ++i) {
        SCOPED_TRACE(provinces[i].name);
        // The single-province query is keyed by `key()`, which has to fall back to the plate for
        // Plakali for its district to be found.
        const auto one = manager.get_districts(provinces[i].key());
        ASSERT_EQ((*together)[i].size(), one.size());
        for (std::size_t j = 0; j < one.size(); ++j) {
            EXPECT_EQ((*together)[i][j].name, one[j].name);
            EXPECT_EQ((*together)[i][j].sql_id, one[j].sql_id);
        }
        total += one.size();
    }
    // 5 = Ankara's 3 + Ereğli for Zonguldak + Merkez for Plakali; the mis-typed and orphan
    // districts are excluded.
    EXPECT_EQ(total, 5u);
    // Ankara's districts in byte order: Altındağ, Yenimahalle, Çankaya.
    EXPECT_EQ((*together)[0][2].name, "Çankaya");
}

}  // namespace
