// quarrix-admin profile: the operator profile made and changed from the command line with the
// window's checks; `_id` kept by a change or taken from --id; quarrix-run then has its operator. The
// working folder's files are the user's alone.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <QProcess>
#include <QStringList>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/operator_profile.h"
#include "common/app_dir.h"
#include "common/program_start.h"
#include "i18n/language_manager.h"
#include "support/test_env.h"

namespace qx::test {
namespace {

using ::testing::HasSubstr;

// Runs the command-line programs as child processes with `--workdir`, then checks their exit
// status and output and the files and permission bits they leave. The profile subcommand creates a
// profile, changes some of its fields while keeping its `_id`, and accepts `--id` only for a new
// profile or the same id. Input it refuses leaves no file behind, and a shared table ties its
// checks to `OperatorProfile::problem()`. The last tests check that newly created files and
// folders are private while existing ones keep their modes. They also check that the in-process
// `start_program` moves into the working folder and strips its arguments.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome run(const std::string& program, const std::filesystem::path& work, const QStringList& args) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());  // no terminal: nothing is asked
    p.start(QString::fromStdString((bin_dir() / program).string()),
            QStringList{"--workdir", QString::fromStdString(work.string())} + args);
    // A child that has not finished within 60 seconds yields the default Outcome, status -1 with
    // empty output.
    if (!p.waitForFinished(60000)) return {};
    // A crash is reported as status -1 so that it never matches an expected exit code.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

Outcome admin(const std::filesystem::path& work, const QStringList& args) {
    // Every call goes through the `profile` subcommand, with the test's arguments following it.
    return run("quarrix-admin", work, QStringList{"profile"} + args);
}

unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    // Keeps the permission, setuid, setgid and sticky bits; a path that cannot be stat'ed gives 0,
    // which fails every mode check.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ProfileAdmin, MakesTheProfileThenAChangeKeepsItsId) {
    TempDir dir;
    const auto work = dir / "work";
    const auto file = work / "operator_profile.json";
    // The username is given with surrounding spaces, which the stored profile below shows trimmed
    // to "ayse".
    const Outcome made = admin(work, {"--username", " ayse ", "--full-name", "Ayşe Yılmaz", "--mobile-phone",
                                      "+905321112233", "--email", "ayse@example.com", "--company", "Yılmaz Ltd."});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const auto first = load_operator_profile(file);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(is_object_id(first->id));
    EXPECT_EQ(*first, (OperatorProfile{first->id, "ayse", "Ayşe Yılmaz", "+905321112233", "ayse@example.com", "Yılmaz Ltd."}));
    EXPECT_EQ(made.out, "[OK] Operator profile made: " + file.string() + " (_id " + first->id + ", username ayse)\n");
    // The new profile file must be readable by its owner only, and the working folder that the
    // command created must be owner-only too.
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(work), 0700u);

    // An empty `--email` clears that field, while fields not mentioned keep their values and the
    // `_id` stays the same.
    const Outcome changed = admin(work, {"--email", "", "--company", "Başka A.Ş."});
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_THAT(changed.out, HasSubstr("[OK] Operator profile changed: "));
    EXPECT_EQ(load_operator_profile(file),
              (OperatorProfile{first->id, "ayse", "Ayşe Yılmaz", "+905321112233", "", "Başka A.Ş."}));
    EXPECT_EQ(admin(work, {"--id", QString::fromStdString(first->id)}).status, 0) << "the same _id again is no change of operator";

    const Outcome shown = admin(work, {"--show"});
    EXPECT_EQ(shown.status, 0);
    // `--show` prints the file's exact contents followed by one newline.
    EXPECT_EQ(shown.out, read_file(file) + "\n");

    // quarrix-run now has its operator: it gets past the profile to the (missing) checkpoint.
    const Outcome runner = run("quarrix-run", work, {"--resume"});
    // Status 2 with the message about no interrupted run shows that `quarrix-run` passed the
    // operator check and only failed because there is no checkpoint.
    EXPECT_EQ(runner.status, 2);
    EXPECT_THAT(runner.err, HasSubstr("holds no interrupted run to resume")) << runner.err;
}

TEST(ProfileAdmin, ATeamsIdIsTakenForANewProfileOnly) {
    TempDir dir;
    const std::string team = "65e5f60718293a4b5c6d7e8f";
    ASSERT_EQ(admin(dir.path(), {"--id", QString::fromStdString(team), "--username", "ekip"}).status, 0);
    EXPECT_EQ(load_operator_profile(dir / "operator_profile.json")->id, team);

    // A different `_id` for an existing profile is refused with status 2, and the stored id is
    // left unchanged.
    const Outcome other = admin(dir.path(), {"--id", "75e5f60718293a4b5c6d7e8f", "--username", "ekip"});
    EXPECT_EQ(other.status, 2);
    EXPECT_THAT(other.err, HasSubstr("already has the _id " + team));
    EXPECT_EQ(load_operator_profile(dir / "operator_profile.json")->id, team);
}

TEST(ProfileAdmin, TheWindowsChecksRefuseAndLeaveTheFileAlone) {
    struct Case {
        const char* what;
        QStringList args;
        int status;
        std::string error;
    };
    // Invalid input exits with 2, while `--show` without a profile exits with 1. An empty expected
    // error means only the status is checked, not the message text.
    const std::vector<Case> cases{
        {"no username", {"--full-name", "Ayşe"}, 2, "quarrix-admin profile: the username is required\n"},
        {"blank username", {"--username", "   "}, 2, "quarrix-admin profile: the username is required\n"},
        {"short phone", {"--username", "ayse", "--mobile-phone", "+90532"}, 2,
         "quarrix-admin profile: the WhatsApp number needs at least 10 characters, e.g. +905XXXXXXXXX\n"},
        {"id not an ObjectId", {"--username", "ayse", "--id", "65e5f607"}, 2,
         "quarrix-admin profile: --id needs 24 hexadecimal digits (an ObjectId)\n"},
        {"unknown option", {"--name", "ayse"}, 2, ""},
        {"option without value", {"--username"}, 2, ""},
        {"show without a profile", {"--show"}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh folder, so the absence of the file below proves that the refused
        // command wrote nothing.
        TempDir dir;
        const Outcome o = admin(dir.path(), c.args);
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        if (!c.error.empty()) {
            EXPECT_EQ(o.err, c.error);
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "operator_profile.json"));
    }
}

// The dialog's OK and the command's refusal come from one check.
TEST(ProfileAdmin, TheCheckTable) {
    // Fields follow the profile's order (id, username, full name, mobile phone, email, company).
    // "05321112233" has 11 characters and passes, while "+9053211" has 8 and fails the
    // 10-character minimum.
    const std::vector<std::pair<OperatorProfile, bool>> rows{
        {{"", "ayse", "", "", "", ""}, true},
        {{"", "ayse", "", "+905321112233", "", ""}, true},
        {{"", "ayse", "", "05321112233", "", ""}, true},
        {{"", "ayse", "", "+9053211", "", ""}, false},
        {{"", "", "Ayşe", "", "", ""}, false},
        {{"", " \t", "", "", "", ""}, false},
    };
    for (const auto& [profile, ok] : rows) {
        EXPECT_EQ(profile.problem().empty(), ok) << profile.username << " / " << profile.mobile_phone;
    }
}

// What the program makes in a --workdir folder is private; what was there is left as it was (the
// folder may be shared on purpose; the data folder's own files are closed, see the package test).
TEST(ProfileAdmin, NewFilesInTheWorkingFolderArePrivateOldOnesStayAsTheyAre) {
    TempDir dir;
    const auto work = dir / "work";
    std::filesystem::create_directories(work);
    write_file(work / "notes.txt", "shared");
    ::chmod(work.c_str(), 0750);
    ::chmod((work / "notes.txt").c_str(), 0640);
    ASSERT_EQ(admin(work, {"--username", "ayse"}).status, 0);
    EXPECT_EQ(mode_of(work / "operator_profile.json"), 0600u);
    EXPECT_EQ(mode_of(work), 0750u);
    EXPECT_EQ(mode_of(work / "notes.txt"), 0640u);
    // The profile command does not create an installation id in the working folder.
    EXPECT_FALSE(std::filesystem::exists(work / "terminal_id.txt")) << "the command makes no installation id";
}

// In the build tree --workdir keeps the language choice in the working folder too, and what the
// program makes there is private. (This case changes the test process's folder and umask.)
TEST(ProgramStart, WorkdirKeepsTheLanguageChoiceAndNewFilesPrivate) {
    TempDir dir;
    // InFolder restores the process's working folder when the test ends, because the start moves
    // into the chosen folder.
    const InFolder restored;  // the start changes the process's folder
    const auto before = restored.before();
    const std::string work = (dir / "chosen").string();
    std::vector<std::string> words{"quarrix", "--workdir", work, "--other"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // argc starts at 4, and the checks below expect `--workdir` and its value to be removed,
    // leaving argc at 2 with argv[1] set to "--other".
    int argc = static_cast<int>(words.size());
    const ProgramStart start = start_program(argc, argv.data(), "quarrix", "usage: quarrix\n");
    ASSERT_FALSE(start.exit_status.has_value()) << start.error;
    EXPECT_EQ(start.started_in, before.string());
    EXPECT_FALSE(start.in_data_folder);
    EXPECT_EQ(argc, 2);
    EXPECT_EQ(std::string(argv[1]), "--other");
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(work));
    EXPECT_EQ(user_files_directory(), std::filesystem::path(work));
    EXPECT_EQ(get_language_manager().get_config_path(), std::filesystem::path(work) / "language_config.json");
    // Switching language writes the config file, which is created inside the working folder with
    // mode 0600.
    EXPECT_TRUE(get_language_manager().switch_language("de"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(work) / "language_config.json"));
    EXPECT_EQ(mode_of(std::filesystem::path(work) / "language_config.json"), 0600u);
}

}  // namespace
}  // namespace qx::test
