// Files and folders that steer the program must be the user's alone: the working folder, a .env,
// the files the program writes; and what the desktop opener gets in its environment.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/file_trust.h"
#include "common/json_file.h"
#include "common/program_start.h"
#include "config/desktop_opener.h"
#include "config/secure_config.h"
#include "support/test_env.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

void set_mode(const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

TEST(FileTrust, OwnerAndModes) {
    test::TempDir dir;
    const auto folder = dir / "work";
    fs::create_directory(folder);
    for (const mode_t fine : {0700, 0755, 0750, 0500}) {
        set_mode(folder, fine);
        EXPECT_FALSE(untrusted_reason(folder)) << std::oct << fine;
    }
    set_mode(folder, 0775);
    EXPECT_EQ(untrusted_reason(folder).value_or(""), "Bad owner or permissions on " + folder.string() +
                                                          ": it is writable by its group; fix it with: chmod go-w " +
                                                          folder.string());
    set_mode(folder, 0757);
    EXPECT_THAT(untrusted_reason(folder).value_or(""), HasSubstr("writable by others"));
    set_mode(folder, 0700);
    EXPECT_FALSE(untrusted_reason(dir / "missing")) << "nothing there, nothing to distrust";

    if (::geteuid() == 0) {  // only root can give a file away
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_THAT(untrusted_reason(folder).value_or(""), HasSubstr("; fix it with: chown root " + folder.string()));
        EXPECT_TRUE(untrusted_reason(folder, TrustedOwner::UserOrRoot)) << "root is not the owner here either";
        ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    }
}

TEST(FileTrust, AnEnvFileOthersCanWriteIsRefusedWithTheFix) {
    test::TempDir dir;
    const auto env = dir / ".env";
    test::write_file(env, "QX_TRUST_TEST_A=from-file\n");
    set_mode(env, 0666);
    try {
        SecureConfig::load_env_file(env);
        ADD_FAILURE() << "a world-writable .env was read";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("chmod go-w " + env.string()));
    }
    EXPECT_EQ(std::getenv("QX_TRUST_TEST_A"), nullptr);
    set_mode(env, 0600);
    SecureConfig::load_env_file(env);
    ASSERT_NE(std::getenv("QX_TRUST_TEST_A"), nullptr);
    // A value a .env put there is not the process's own.
    EXPECT_FALSE(SecureConfig::own_environment_value("QX_TRUST_TEST_A"));
    ::setenv("QX_TRUST_TEST_B", "own", 1);
    EXPECT_EQ(SecureConfig::own_environment_value("QX_TRUST_TEST_B").value_or(""), "own");
    ::unsetenv("QX_TRUST_TEST_A");
    ::unsetenv("QX_TRUST_TEST_B");
}

TEST(FileTrust, AWorkingFolderOthersCanWriteIsRefused) {
    test::TempDir dir;
    const auto folder = dir / "shared";
    fs::create_directory(folder);
    set_mode(folder, 0777);
    const test::InFolder restored;  // a start that is allowed changes the process's folder
    const fs::path before = restored.before();
    std::string workdir = "--workdir=" + folder.string();
    char name[] = "quarrix-test";
    char* argv[] = {name, workdir.data(), nullptr};
    int argc = 2;
    const ProgramStart start = start_program(argc, argv, "quarrix-test", "usage\n");
    EXPECT_EQ(start.exit_status, 2);
    EXPECT_THAT(start.error, HasSubstr("writable by others; fix it with: chmod go-w " + folder.string()));
    EXPECT_EQ(fs::current_path(), before);

    set_mode(folder, 0755);
    argc = 2;
    argv[1] = workdir.data();
    const ProgramStart fine = start_program(argc, argv, "quarrix-test", "usage\n");
    EXPECT_FALSE(fine.exit_status);
    EXPECT_EQ(fs::current_path(), folder);
}

TEST(FileTrust, JsonFilesAreWrittenForTheUserAloneThroughAFileOfTheirOwn) {
    test::TempDir dir;
    const auto file = dir / "settings.json";
    const auto outside = dir / "outside.txt";
    test::write_file(outside, "untouched");
    fs::create_symlink(outside, dir / "settings.json.tmp");  // where a fixed temporary name would go
    const auto written = write_json_file(file, ordered_json{{"a", 1}});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::read_file(outside), "untouched");
    EXPECT_EQ(read_json_file(file).value_or(ordered_json()), (ordered_json{{"a", 1}}));
}

// The launcher the history and the update window share: the opener does not see what a .env set.
TEST(DesktopOpener, TheOpenerGetsNoConfigurationSecrets) {
    test::TempDir dir;
    const auto seen = dir / "seen.txt";
    const auto opener = dir / "xdg-open";
    test::write_file(opener, "#!/bin/sh\nenv > '" + seen.string() + ".part'\necho \"$1\" >> '" + seen.string() +
                                 ".part'\nmv '" + seen.string() + ".part' '" + seen.string() + "'\n");
    set_mode(opener, 0700);
    const auto env = dir / ".env";
    test::write_file(env, "QX_OPENER_SECRET=s3cret-from-env-file\n");
    set_mode(env, 0600);
    SecureConfig::load_env_file(env);
    ::setenv("MONGODB_PASSWORD", "db-password", 1);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);

    EXPECT_FALSE(open_in_default_browser(QUrl("javascript:alert(1)")));
    EXPECT_FALSE(open_in_default_browser(QUrl("file:///etc/passwd")));
    ASSERT_TRUE(open_in_default_browser(QUrl("https://www.kebapci.example/menu")));
    for (int i = 0; i < 100 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv("MONGODB_PASSWORD");
    ::unsetenv("QX_OPENER_SECRET");
    const std::string got = test::read_file(seen);
    EXPECT_THAT(got, HasSubstr("https://www.kebapci.example/menu"));
    EXPECT_EQ(got.find("s3cret-from-env-file"), std::string::npos) << got;
    EXPECT_EQ(got.find("db-password"), std::string::npos) << got;
}

}  // namespace
}  // namespace qx
