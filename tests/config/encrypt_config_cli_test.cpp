// quarrix-admin encrypt-config, run as a process; its tokens must open through SecureConfig.
#include <QProcess>
#include <QProcessEnvironment>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/app_dir.h"
#include "store/fernet.h"
#include "store/secure_config.h"
#include "support/test_env.h"

using ::testing::HasSubstr;
using ::testing::Not;
using qx::SecureConfig;

namespace {

const std::string kMaterial = qx::fernet::base64url_encode("deployment-key-material");  // 23 bytes
const std::string kText = "# deployment\nMONGODB_HOST=db.internal\r\nMONGODB_PASSWORD=s3cret=x\n";

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

class EncryptConfigCli : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [key, value] : SecureConfig::environment_defaults()) ::unsetenv(key.c_str());
        qx::set_application_directory(dir_.path());
        SecureConfig::set_encrypted_data(std::nullopt);
    }
    void TearDown() override {
        SecureConfig::set_encrypted_data(std::nullopt);
        qx::set_application_directory({});
    }

    Outcome run(const QStringList& args, const std::string& input, const std::optional<std::string>& material) const {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("ENCRYPTION_KEY");
        if (material) env.insert("ENCRYPTION_KEY", QString::fromStdString(*material));
        env.insert("QX_APP_DIR", QString::fromStdString(dir_.path().string()));
        process.setProcessEnvironment(env);
        process.start(QX_ADMIN_EXE, QStringList{"encrypt-config"} + args);
        EXPECT_TRUE(process.waitForStarted(10000));
        process.write(input.data(), static_cast<qint64>(input.size()));
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }

    qx::test::TempDir dir_;
};

TEST_F(EncryptConfigCli, TokenFromStandardInputOpensWithTheSameMaterial) {
    const Outcome r = run({}, kText, kMaterial);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("MONGODB_HOST"));
    EXPECT_THAT(r.err, Not(HasSubstr("s3cret")));  // key names only
    EXPECT_THAT(r.out, Not(HasSubstr("s3cret")));

    ::setenv("ENCRYPTION_KEY", kMaterial.c_str(), 1);
    SecureConfig::set_encrypted_data(r.out);
    EXPECT_EQ(qx::get_config("MONGODB_HOST"), "db.internal");
    EXPECT_EQ(qx::get_config("MONGODB_PASSWORD"), "s3cret=x");
    EXPECT_EQ(qx::get_config("MONGODB_PORT", "27017"), "27017");
}

TEST_F(EncryptConfigCli, FileToTokenFileBesideTheProgram) {
    qx::test::write_file(dir_ / "config.txt", kText);
    qx::test::write_file(dir_ / ".env", "ENCRYPTION_KEY=" + kMaterial + "\n");  // material from .env
    const Outcome r = run({"--output", QString::fromStdString((dir_ / "config.enc").string()),
                       QString::fromStdString((dir_ / "config.txt").string())},
                      "", std::nullopt);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(qx::get_config("MONGODB_HOST"), "db.internal");  // read from config.enc at the first lookup
}

TEST_F(EncryptConfigCli, RefusesWithoutMaterialOrConfiguration) {
    struct Case {
        const char* name;
        std::string input;
        std::optional<std::string> material;
        QStringList args;
        int exit_code;
    };
    const std::vector<Case> cases{
        {"no material", kText, std::nullopt, {}, 1},
        {"material not base64", kText, std::string("%%%"), {}, 1},
        {"no KEY=VALUE lines", "# only a comment\n\n", kMaterial, {}, 1},
        {"not UTF-8", "A=\xff\n", kMaterial, {}, 1},
        {"missing input file", "", kMaterial, {"/nonexistent/config.txt"}, 1},
        {"unknown extra argument", kText, kMaterial, {"-", "extra"}, 2},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.args, c.input, c.material);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

}  // namespace
