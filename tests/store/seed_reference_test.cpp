// `quarrix-admin seed-reference` loads the bundled reference data into an empty reference database
// and leaves a loaded one as it is; the manager then lists it.
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "store/mongodb/mongodb_manager.h"
#include "store_test_util.h"
#include "support/test_env.h"

namespace {

using qx::test::ConsoleCapture;

// Each test runs the real quarrix-admin binary as a child process against the database named in
// the fixture's `settings`. The tool and the in-process manager therefore see the same
// collections.
class SeedReference : public qx::test::StoreDatabaseTest {
protected:
    std::string prefix() const override { return "seed"; }

    // Runs the tool with the connection settings in its environment, as a deployment would.
    int run_seed(const QStringList& extra, std::string* output) {
        QProcess process;
        // The child starts from this process's environment plus the connection variables, so it
        // needs no config file.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("MONGODB_HOST", QString::fromStdString(settings.host));
        env.insert("MONGODB_PORT", QString::fromStdString(settings.port));
        env.insert("MONGODB_USERNAME", QString::fromStdString(settings.username));
        env.insert("MONGODB_PASSWORD", QString::fromStdString(settings.password));
        env.insert("MONGODB_REGIONA_DB", QString::fromStdString(settings.regiona_db));
        // Removing QX_APP_DIR keeps a value from the caller's environment from reaching the tool.
        env.remove("QX_APP_DIR");
        process.setProcessEnvironment(env);
        // Merging stderr into stdout lets the output checks see error lines as well as progress
        // lines.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString::fromStdString((qx::test::bin_dir() / "quarrix-admin").string()),
                      QStringList{"seed-reference"} + extra);
        // The wait is capped at 60 s. If it runs out, the expectation fails but whatever output
        // exists is still returned.
        EXPECT_TRUE(process.waitForFinished(60000));
        *output = process.readAll().toStdString();
        return process.exitCode();
    }
};

TEST_F(SeedReference, LoadsProvincesAndDistrictsOnceAndTheManagerListsThem) {
    std::string out;
    // On an empty database the first run loads both collections and exits with 0.
    ASSERT_EQ(run_seed({}, &out), 0) << out;
    EXPECT_NE(out.find("provinces: 81 documents loaded"), std::string::npos) << out;
    EXPECT_NE(out.find("districts: 973 documents loaded"), std::string::npos) << out;
    // The password is passed to the tool, but it must not be echoed in the tool's output.
    EXPECT_EQ(out.find(settings.password), std::string::npos);

    // Again: nothing changes.
    ASSERT_EQ(run_seed({}, &out), 0) << out;
    // A second run must leave loaded collections alone and still exit with 0.
    EXPECT_NE(out.find("provinces already holds 81 documents; left unchanged"), std::string::npos) << out;
    EXPECT_NE(out.find("districts already holds 973 documents; left unchanged"), std::string::npos) << out;

    qx::MongoDBManager manager(settings);
    ConsoleCapture console;
    // The front and back checks show that get_provinces returns the names sorted.
    const auto provinces = manager.get_provinces();
    ASSERT_EQ(provinces.size(), 81u);
    EXPECT_EQ(provinces.front().name, "Adana");
    EXPECT_EQ(provinces.back().name, "Şırnak");  // non-ASCII initials sort last
    std::size_t districts = 0;
    std::size_t with_merkez = 0;
    for (const auto& p : provinces) {
        // Every province must carry an integer sql_id and a two-character plaka string; its key()
        // is then used to fetch its districts.
        ASSERT_TRUE(p.sql_id.is_number_integer()) << p.name;
        ASSERT_EQ(p.plaka.get<std::string>().size(), 2u) << p.name;
        const auto list = manager.get_districts(p.key());
        EXPECT_FALSE(list.empty()) << p.name;
        districts += list.size();
        // The bool from the comparison adds 0 or 1 to the count.
        for (const auto& d : list) with_merkez += d.name == "Merkez";
        if (p.name == "İstanbul") {
            EXPECT_EQ(list.size(), 39u);
        }
        if (p.name == "Ankara") {
            EXPECT_EQ(p.plaka, "06");
        }
    }
    EXPECT_EQ(districts, 973u);
    EXPECT_EQ(with_merkez, 51u);
}

TEST_F(SeedReference, ReplaceLoadsAfresh) {
    qx::MongoDBManager manager(settings);
    {
        ConsoleCapture quiet;
        // A single foreign document is enough to make the collection non-empty. The scoped capture
        // keeps the insert's console output out of the test log.
        ASSERT_TRUE(manager.regiona_database()->collection("provinces").insert_one({{"name", "Atlantis"}}));
    }
    std::string out;
    ASSERT_EQ(run_seed({}, &out), 0) << out;
    // The tool checks only whether the collection already holds documents, not whether it holds
    // the expected ones, so even one stray document blocks loading.
    EXPECT_NE(out.find("provinces already holds 1 documents; left unchanged"), std::string::npos) << out;
    // --replace discards what is there and loads the bundled data, which brings the province count
    // back to the full set.
    ASSERT_EQ(run_seed({"--replace"}, &out), 0) << out;
    ConsoleCapture quiet;
    EXPECT_EQ(manager.get_provinces().size(), 81u);
}

TEST_F(SeedReference, UnreachableDatabaseFails) {
    // With an empty password the tool must exit with 1 and name the missing variable.
    settings.password.clear();
    std::string out;
    EXPECT_EQ(run_seed({}, &out), 1);
    EXPECT_NE(out.find("[ERROR] MONGODB_PASSWORD not found in secure config!"), std::string::npos) << out;
}

}  // namespace
