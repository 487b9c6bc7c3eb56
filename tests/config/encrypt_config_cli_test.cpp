// quarrix-admin encrypt-config, run as a process; its tokens must open through SecureConfig.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/app_dir.h"
#include "config/fernet.h"
#include "config/secure_config.h"
#include "support/test_env.h"

using ::testing::HasSubstr;
using ::testing::Not;
using qx::SecureConfig;

namespace {

const std::string kMaterial = qx::fernet::base64url_encode("deployment-key-material-of-32-bytes");  // 35 bytes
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

    // `file_size_limit`: the child may write at most that many bytes to any file (0: no limit).
    Outcome run(const QStringList& args, const std::string& input, const std::optional<std::string>& material,
                rlim_t file_size_limit = 0) const {
        QProcess process;
        if (file_size_limit > 0) {
            process.setChildProcessModifier([file_size_limit] {
                const rlimit limit{file_size_limit, file_size_limit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing
            });
        }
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

// The token file is the owner's alone, also when it replaces one that others could read.
TEST_F(EncryptConfigCli, TokenFileIsWrittenForTheOwnerOnly) {
    const auto target = dir_ / "config.enc";
    qx::test::write_file(target, "old token\n");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const Outcome r = run({"--output", QString::fromStdString(target.string())}, kText, kMaterial);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
}

// A write that fails half-way leaves the previous token whole, and no partial file beside it.
TEST_F(EncryptConfigCli, FailedWriteKeepsThePreviousToken) {
    const auto target = dir_ / "config.enc";
    qx::test::write_file(target, "old token\n");
    const Outcome r = run({"--output", QString::fromStdString(target.string())}, kText, kMaterial, 16);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(qx::test::read_file(target), "old token\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path())) ++files;
    EXPECT_EQ(files, 1u);
}

// Material that decodes to fewer than 32 bytes would be filled up with a fixed byte.
TEST_F(EncryptConfigCli, RefusesShortKeyMaterialAndSaysHowToMakeSome) {
    for (const std::string& bytes : {std::string("x"), std::string(31, 'k')}) {
        const Outcome r = run({}, kText, qx::fernet::base64url_encode(bytes));
        EXPECT_EQ(r.exit_code, 1) << bytes.size();
        EXPECT_THAT(r.err, HasSubstr("at least 32"));
        EXPECT_THAT(r.err, HasSubstr("openssl rand -base64 32"));
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(run({}, kText, qx::fernet::base64url_encode(std::string(32, 'k'))).exit_code, 0);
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
