// The Debian package as a user gets it: made by cpack from this build, unpacked with dpkg-deb into a
// temporary root, and its programs run from there (data in <root>/usr/share/quarrix, the working
// folder in the user's data folder or --workdir).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/operator_profile.h"
#include "common/text.h"
#include "map_site.h"
#include "support/test_env.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Both come from the build, so the package name, the control fields and --version must agree with
// the build that made them.
const std::string kVersion = QX_PROJECT_VERSION;
const std::string kAppId = QX_APP_ID;
const std::vector<std::string> kPrograms{"quarrix", "quarrix-run", "quarrix-harvest", "quarrix-admin"};

// status stays -1 when the program could not start, was killed at its time limit, or crashed.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    std::string all() const { return out + err; }
};

// Runs `program` with the test's environment minus what points the programs at the build tree,
// plus `env`; `as_nobody` drops root to the unprivileged user, whom file modes bind.
Outcome run(const fs::path& program, const QStringList& args, const std::map<QString, QString>& env = {},
            const fs::path& cwd = {}, bool as_nobody = false, int seconds = 60, const std::string& input = {}) {
    // These variables would point the programs at the build tree, a map site or another data
    // folder. Removing them makes each program use its own lookup. A case sets them again through
    // env.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QX_APP_DIR", "MAPS_BASE_URL", "XDG_DATA_HOME"}) e.remove(name);
    for (const auto& [k, v] : env) e.insert(k, v);
    QProcess p;
    p.setProcessEnvironment(e);
    if (!cwd.empty()) p.setWorkingDirectory(QString::fromStdString(cwd.string()));
    QString exe = QString::fromStdString(program.string());
    QStringList all = args;
    // setpriv is used only when the tests run as root. It switches to uid and gid 65534 and drops
    // supplementary groups, so permission bits apply to the program. As a non-root user the
    // program runs directly.
    if (as_nobody && ::geteuid() == 0) {
        all = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", exe} + args;
        exe = "setpriv";
    }
    p.start(exe, all);
    // A program that does not start returns a default Outcome with status -1.
    if (!p.waitForStarted(10000)) return {};
    // The input is written and the write channel closed, so a program reading standard input sees
    // its end instead of waiting.
    p.write(input.data(), static_cast<qint64>(input.size()));
    p.closeWriteChannel();
    // On time-out the process is killed. Its exit status is then not NormalExit, so status becomes
    // -1.
    if (!p.waitForFinished(seconds * 1000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    Outcome o;
    o.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    o.out = p.readAllStandardOutput().toStdString();
    o.err = p.readAllStandardError().toStdString();
    return o;
}

// Permission bits including setuid, setgid and sticky. It returns 0 when stat fails, so a missing
// file fails any mode expectation.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Every regular file below `root`, relative to it.
std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), root).string());
    }
    return out;
}

// The package is made and unpacked once for the whole suite. Each case gets its own work_ folder.
class Package : public ::testing::Test {
protected:
    // One package for every case: made once, unpacked once.
    static void SetUpTestSuite() {
        // A heap-allocated folder that outlives the single cases. TearDownTestSuite deletes it.
        dir_ = new TempDir;
        ::chmod(dir_->path().c_str(), 0755);  // the unprivileged user runs the programs from there
        const fs::path out = dir_->path() / "out";
        // cpack with the DEB generator, writing into out, using the build's CPack configuration.
        // The call is allowed 300 seconds.
        const Outcome made = run(QX_CPACK, {"-G", "DEB", "-B", QString::fromStdString(out.string()), "--config",
                                            QX_BUILD_DIR "/CPackConfig.cmake"},
                                 {}, QX_BUILD_DIR, false, 300);
        // A failed ASSERT only returns from SetUpTestSuite and leaves deb_ empty, so SetUp then
        // skips every case.
        ASSERT_EQ(made.status, 0) << made.all();
        for (const auto& entry : fs::directory_iterator(out)) {
            // out is a fresh folder, so it normally holds a single .deb. If there were more, the
            // last one listed would be used.
            if (entry.path().extension() == ".deb") deb_ = entry.path();
        }
        ASSERT_FALSE(deb_.empty()) << made.all();
        // dpkg-deb -x extracts the files into root without installing anything or running
        // maintainer scripts.
        const Outcome unpacked = run("dpkg-deb", {"-x", QString::fromStdString(deb_.string()),
                                                  QString::fromStdString(root().string())});
        ASSERT_EQ(unpacked.status, 0) << unpacked.all();
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (deb_.empty()) GTEST_SKIP() << "no package was made";
        ::chmod(work_.path().c_str(), 0755);
    }

    static fs::path root() { return dir_->path() / "root"; }
    static fs::path installed(const std::string& program) { return root() / "usr" / "bin" / program; }
    // Prints a control field's value. The output ends in a newline, which the comparisons expect.
    static std::string field(const std::string& name) {
        return run("dpkg-deb", {"-f", QString::fromStdString(deb_.string()), QString::fromStdString(name)}).out;
    }

    static inline TempDir* dir_ = nullptr;
    static inline fs::path deb_;
    TempDir work_;  // this case's folders
};

TEST_F(Package, IsNamedByTheVersionAndHoldsExactlyTheProgramsTheirDataAndTheDesktopFiles) {
    // The file name follows name_version_arch.deb.
    EXPECT_EQ(deb_.filename().string(), "quarrix_" + kVersion + "_amd64.deb");
    EXPECT_EQ(field("Version"), kVersion + "\n");
    const std::string depends = field("Depends");
    for (const char* dependency : {"chromium", "chromium-driver", "libc6", "libqt6core6", "libqt6widgets6",
                                   "libmongoc-1.0-0", "libsqlite3-0", "libcurl4", "libxlsxwriter"}) {
        EXPECT_THAT(depends, HasSubstr(dependency));
    }

    // The data files are those the build puts beside the programs.
    std::set<std::string> expected;
    // The expected data files come from the build's own output folder: the languages/, images/ and
    // data/ trees, two named files, and top-level sectors_ files only.
    for (const auto& file : files_below(QX_BIN_DIR)) {
        const bool data = file.rfind("languages/", 0) == 0 || file.rfind("images/", 0) == 0 ||
                          file.rfind("data/", 0) == 0 || file == "map_contract.json" || file == "contract_key.pem" ||
                          (file.rfind("sectors_", 0) == 0 && file.find('/') == std::string::npos);
        if (data) expected.insert("usr/share/quarrix/" + file);
    }
    // Guards against a nearly empty build folder, which would make the equality below trivial.
    ASSERT_GT(expected.size(), 10u);
    EXPECT_TRUE(expected.count("usr/share/quarrix/data/turkey_regions.json"));
    for (const auto& program : kPrograms) {
        expected.insert("usr/bin/" + program);
        expected.insert("usr/share/man/man1/" + program + ".1.gz");
    }
    const std::vector<int> sizes{16, 24, 32, 48, 64, 128, 192};
    for (int size : sizes) {
        expected.insert("usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/" +
                        kAppId + ".png");
    }
    for (const std::string& file : std::vector<std::string>{
             "usr/share/applications/" + kAppId + ".desktop", "usr/share/metainfo/" + kAppId + ".metainfo.xml",
             "usr/share/doc/quarrix/copyright", "usr/share/doc/quarrix/changelog.gz",
             "usr/share/doc/quarrix/examples/quarrix-run.service", "usr/share/doc/quarrix/examples/quarrix-run.timer",
             "etc/quarrix/.env"}) {
        expected.insert(file);
    }
    // Equality means the unpacked root has no extra file and lacks none.
    EXPECT_EQ(files_below(root()), expected);

    for (int size : sizes) {
        const std::string s = std::to_string(size);
        // Each icon's pixel size must match the size its folder names.
        const QImage icon(QString::fromStdString(
            (root() / "usr/share/icons/hicolor" / (s + "x" + s) / "apps" / (kAppId + ".png")).string()));
        EXPECT_EQ(icon.width(), size);
        EXPECT_EQ(icon.height(), size);
    }
    for (const auto& program : kPrograms) EXPECT_EQ(mode_of(installed(program)), 0755u) << program;

    // The site-wide configuration: an example with nothing active, a conffile, root's and not
    // writable by others.
    const fs::path env = root() / "etc/quarrix/.env";
    EXPECT_EQ(mode_of(env), 0644u);
    EXPECT_EQ(mode_of(root() / "etc/quarrix"), 0755u);
    struct stat st {};
    ASSERT_EQ(::stat(env.c_str(), &st), 0);
    // Owned by root user and group.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    std::istringstream lines(read_file(env));
    std::string line;
    int examples = 0;
    // Every line is either empty or commented. At least one line is a commented example of a known
    // variable.
    while (std::getline(lines, line)) {
        EXPECT_TRUE(line.empty() || line[0] == '#') << "active line: " << line;
        if (line.rfind("#MONGODB_URI=", 0) == 0 || line.rfind("#MAPS_BASE_URL", 0) == 0) ++examples;
    }
    EXPECT_GE(examples, 1);
    // The package marks exactly this one file as a conffile.
    EXPECT_EQ(run("dpkg-deb", {"-I", QString::fromStdString(deb_.string()), "conffiles"}).out, "/etc/quarrix/.env\n");
}

// Release hardening in every program (a release build's), and no compiler notes in any.
TEST_F(Package, TheProgramsAreHardenedAndCarryNoCommentSection) {
    for (const auto& program : kPrograms) {
        const QString file = QString::fromStdString(installed(program).string());
        // The missing .comment section is checked for every build type, before the hardening skip.
        EXPECT_THAT(run("readelf", {"-S", "-W", file}).out, ::testing::Not(HasSubstr(".comment"))) << program;
    }
    // The rest applies only to builds made with release hardening.
    if (!QX_HARDENED) GTEST_SKIP() << "this build type carries no release hardening (make the package from a Release build)";
    for (const auto& program : kPrograms) {
        SCOPED_TRACE(program);
        const QString file = QString::fromStdString(installed(program).string());
        // BIND_NOW and PIE appear in the dynamic section and GNU_RELRO in the program headers.
        // __stack_chk_fail and some __*_chk symbol show the stack protector and fortified calls in
        // use.
        const std::string dynamic = run("readelf", {"-d", "-W", file}).out;
        EXPECT_THAT(dynamic, HasSubstr("BIND_NOW"));
        EXPECT_THAT(dynamic, HasSubstr("PIE"));
        const std::string segments = run("readelf", {"-l", "-W", file}).out;
        EXPECT_THAT(segments, HasSubstr("GNU_RELRO"));
        const std::string symbols = run("readelf", {"--dyn-syms", "-W", file}).out;
        EXPECT_THAT(symbols, HasSubstr("__stack_chk_fail"));
        EXPECT_THAT(symbols, ::testing::ContainsRegex("__[a-z]+_chk"));  // a fortified call
    }
}

TEST_F(Package, EveryProgramAnswersVersionAndHelpFromTheUnpackedRoot) {
    // HOME points at a folder that does not exist yet. It must still not exist after each run.
    const std::map<QString, QString> env{{"HOME", QString::fromStdString((work_ / "home").string())}};
    for (const auto& program : kPrograms) {
        SCOPED_TRACE(program);
        const Outcome version = run(installed(program), {"--version"}, env);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, program + " " + kVersion + "\n");
        const Outcome help = run(installed(program), {"--help"}, env);
        EXPECT_EQ(help.status, 0);
        EXPECT_THAT(help.out, HasSubstr("usage: " + program));
        EXPECT_THAT(help.out, HasSubstr("--workdir DIR"));
        EXPECT_THAT(help.out, HasSubstr("--version"));
        // Neither made a working folder.
        EXPECT_FALSE(fs::exists(work_ / "home"));
    }
    const std::string metainfo = read_file(root() / "usr/share/metainfo" / (kAppId + ".metainfo.xml"));
    // The metainfo has a release entry for this exact version.
    EXPECT_THAT(metainfo, HasSubstr("<release version=\"" + kVersion + "\""));
    EXPECT_THAT(read_file(root() / "usr/share/doc/quarrix/examples/quarrix-run.service"),
                HasSubstr("WorkingDirectory="));
}

TEST_F(Package, DesktopEntryAppStreamMetadataAndPackagePassTheirCheckers) {
    const Outcome desktop =
        run("desktop-file-validate", {QString::fromStdString((root() / "usr/share/applications" / (kAppId + ".desktop")).string())});
    EXPECT_EQ(desktop.status, 0) << desktop.all();
    // Beyond passing, the desktop entry check must print nothing at all, not even hints.
    EXPECT_EQ(desktop.all(), "");
    const Outcome appstream = run("appstreamcli", {"validate", "--no-net",
        QString::fromStdString((root() / "usr/share/metainfo" / (kAppId + ".metainfo.xml")).string())});
    EXPECT_EQ(appstream.status, 0) << appstream.all();
    // lintian fails only on errors. Warnings are printed at the end of the case.
    const Outcome lintian = run("lintian", {"--info", "--fail-on", "error", QString::fromStdString(deb_.string())}, {}, {}, false, 300);
    EXPECT_EQ(lintian.status, 0) << lintian.all();
    EXPECT_THAT(lintian.out, ::testing::Not(HasSubstr("E: "))) << lintian.all();
    if (QX_HARDENED) {
        EXPECT_THAT(lintian.out, ::testing::Not(HasSubstr("hardening-"))) << lintian.all();
    }
    EXPECT_THAT(lintian.out, ::testing::Not(HasSubstr("binary-has-unneeded-section"))) << lintian.all();
    // The systemd examples: sound units (only the program itself is missing on this machine).
    const QString examples = QString::fromStdString((root() / "usr/share/doc/quarrix/examples").string());
    // Inside the unpacked root nothing is installed at /usr/bin, so that complaint is the only one
    // allowed. No output at all also passes.
    const Outcome units = run("systemd-analyze", {"verify", "--man=no", examples + "/quarrix-run.service", examples + "/quarrix-run.timer"});
    std::istringstream complaints(units.all());
    std::string complaint;
    while (std::getline(complaints, complaint)) {
        EXPECT_THAT(complaint, HasSubstr("/usr/bin/quarrix-run is not executable")) << units.all();
    }
    const std::string service = read_file(root() / "usr/share/doc/quarrix/examples/quarrix-run.service");
    // The service must not wait for network-online and must have an ExecStartPre step.
    EXPECT_THAT(service, ::testing::Not(::testing::ContainsRegex("(After|Wants|Requires)=.*network-online")));
    EXPECT_THAT(service, HasSubstr("ExecStartPre="));
    std::cout << "lintian:\n" << lintian.all();  // the warnings, for the record
}

// Where each program works, read from what quarrix-run says when the folder has no operator profile.
TEST_F(Package, TheWorkingFolderFollowsTheLayoutXdgAndWorkdir) {
    const fs::path t = work_.path();
    const fs::path home = t / "home", elsewhere = t / "elsewhere", locked = t / "locked";
    fs::create_directories(elsewhere);
    fs::create_directories(home);
    fs::create_directories(locked);
    ::chmod(elsewhere.c_str(), 0777);
    ::chmod(home.c_str(), 0777);
    ::chmod(locked.c_str(), 0555);  // the unprivileged user may enter it, not write in it
    const QString T = QString::fromStdString(t.string());
    // The program in the build tree, which works in its current folder unless --workdir is given.
    const fs::path build = fs::path(QX_BIN_DIR) / "quarrix-run";
    struct Row {
        const char* name;
        fs::path program;
        QStringList args;
        std::map<QString, QString> env;
        fs::path folder;   // the working folder used; empty: none (the message names `message`)
        bool made;         // the program made `folder`, mode 0700
        bool as_nobody;
        std::string message;
    };
    // Each row gives the program, its arguments and environment, and the folder it must use or the
    // exact error message. A relative XDG_DATA_HOME must be ignored, falling back to
    // HOME/.local/share.
    const std::vector<Row> rows{
        {"installed, XDG_DATA_HOME", installed("quarrix-run"), {}, {{"XDG_DATA_HOME", T + "/xdg"}, {"HOME", T + "/home"}},
         t / "xdg/quarrix", true, false, ""},
        {"installed, no XDG_DATA_HOME", installed("quarrix-run"), {}, {{"HOME", T + "/home"}},
         t / "home/.local/share/quarrix", true, false, ""},
        {"installed, relative XDG_DATA_HOME is ignored", installed("quarrix-run"), {},
         {{"XDG_DATA_HOME", "xdg"}, {"HOME", T + "/home"}}, t / "home/.local/share/quarrix", true, false, ""},
        {"installed, --workdir", installed("quarrix-run"), {"--workdir", T + "/chosen"}, {{"HOME", T + "/home"}},
         t / "chosen", true, false, ""},
        {"installed, --workdir=DIR", installed("quarrix-run"), {"--workdir=" + T + "/chosen2"}, {{"HOME", T + "/home"}},
         t / "chosen2", true, false, ""},
        {"build tree: the current folder", build, {}, {{"HOME", T + "/home"}}, elsewhere, false, false, ""},
        {"build tree, --workdir", build, {"--workdir", T + "/built"}, {{"HOME", T + "/home"}}, t / "built", true,
         false, ""},
        {"unwritable --workdir", installed("quarrix-run"), {"--workdir", T + "/locked"}, {{"HOME", T + "/home"}}, {},
         false, true, "quarrix-run: cannot use the working folder " + (t / "locked").string() + ": Permission denied"},
        {"uncreatable data folder", installed("quarrix-run"), {}, {{"XDG_DATA_HOME", T + "/locked"}, {"HOME", T + "/home"}},
         {}, false, true,
         "quarrix-run: cannot use the working folder " + (t / "locked/quarrix").string() + ": Permission denied"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Recorded before the run, so the 0700 check applies only to folders that this run made.
        const bool existed = !row.folder.empty() && fs::exists(row.folder);
        // --resume is added to every row and every run starts in elsewhere. Exit code 2 is
        // expected whether the folder is unusable or the profile is missing.
        const Outcome o = run(row.program, row.args + QStringList{"--resume"}, row.env, elsewhere, row.as_nobody);
        EXPECT_EQ(o.status, 2) << o.all();
        if (row.folder.empty()) {
            EXPECT_EQ(o.err, row.message + "\n");
            continue;
        }
        // The message names the profile's path, which shows which working folder the program
        // chose.
        EXPECT_EQ(o.err, "quarrix-run: no operator profile in " + (row.folder / "operator_profile.json").string() +
                             " (make it with quarrix-admin profile, or start the window once)\n");
        if (row.made && !existed) {
            EXPECT_EQ(mode_of(row.folder), 0700u);
        }
    }
    // Only the rows that name the data folder made one.
    EXPECT_FALSE(fs::exists(elsewhere / "quarrix"));
    EXPECT_FALSE(fs::exists(locked / "quarrix"));
}

// The installed quarrix-run over the offline map site: reference data from <root>/usr/share/quarrix,
// configuration (.env) and store from its --workdir.
TEST_F(Package, AnUnattendedRunFromTheUnpackedRootStoresTheListingsInItsWorkingFolder) {
    MapSite site;
    // start() returns the site's port, which is positive once the site is listening.
    ASSERT_GT(site.start(), 0);
    const fs::path work = work_ / "operator";
    fs::create_directories(work);
    const OperatorProfile profile{"65e5f60718293a4b5c6d7e8f", "pkg", "Package Tester", "+905321112233", "", ""};
    // The profile's id is later compared with every stored row's user_id.
    ASSERT_TRUE(save_operator_profile(work / "operator_profile.json", profile));
    write_file(work / "user_settings.json", R"({"data_collection": {"collect_emails": false}})");
    // The run finds the map site only through this file, since run() removes MAPS_BASE_URL from
    // the environment.
    write_file(work / ".env", "MAPS_BASE_URL=" + site.base_url() + "\n");

    // An unattended run in headless mode with one district and one sector, allowed 240 seconds.
    const Outcome o = run(installed("quarrix-run"),
                          {"--workdir", QString::fromStdString(work.string()), "--province", "Testili", "--districts",
                           "Alpha", "--sectors", "Kasap qxcount4", "--headless", "--test-waits", "--browsers", "1"},
                          {}, work_.path(), false, 240);
    ASSERT_EQ(o.status, 0) << o.all();
    EXPECT_GT(site.search_count(), 0);

    std::set<std::string> expected;
    // The expected phones are the digits of every listing the site gives for the same search that
    // has a phone.
    for (const auto& listing : site.search("Kasap qxcount4, Alpha, Testili").listings) {
        if (!listing.phone.empty()) expected.insert(digits_only(listing.phone));
    }
    // Guards the comparison: the site must offer four listings with phones.
    ASSERT_EQ(expected.size(), 4u);
    sqlite3* db = nullptr;
    // The store is opened read-only in the working folder, where the run must have written it.
    ASSERT_EQ(sqlite3_open_v2((work / "quarrix.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::set<std::string> stored;
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT telefon, user_id FROM companies", -1, &q, nullptr), SQLITE_OK);
    while (sqlite3_step(q) == SQLITE_ROW) {
        stored.insert(digits_only(reinterpret_cast<const char*>(sqlite3_column_text(q, 0))));
        // Every stored row carries the profile's id.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, 1))), profile.id);
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    EXPECT_EQ(stored, expected) << o.out;

    // The deployment tool reads the reference data from the installed data folder into the same store.
    const Outcome seeded = run(installed("quarrix-admin"), {"--workdir", QString::fromStdString(work.string()),
                                                            "seed-reference", "--replace"});
    ASSERT_EQ(seeded.status, 0) << seeded.all();
    ASSERT_EQ(sqlite3_open_v2((work / "quarrix.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    int provinces = 0;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM provinces", -1, &q, nullptr), SQLITE_OK);
    if (sqlite3_step(q) == SQLITE_ROW) provinces = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    sqlite3_close(db);
    // The province table must hold exactly 81 rows after seeding.
    EXPECT_EQ(provinces, 81) << seeded.all();
}

// A timer host: the operator profile made without a window; the data folder's files closed to
// other users (an earlier version left them 0644); the shipped page contract named by its path.
TEST_F(Package, AProfileWithoutAWindowAndAPrivateDataFolder) {
    const fs::path home = work_ / "home";
    const fs::path data = home / ".local/share/quarrix";
    fs::create_directories(data / "page_contract");
    // Files made beforehand, with group and other bits set, so the command must tighten them.
    write_file(data / "user_settings.json", "{}");
    write_file(data / "page_contract" / "map_contract.json", "{}");
    ::chmod(data.c_str(), 0755);
    ::chmod((data / "page_contract").c_str(), 0755);
    ::chmod((data / "user_settings.json").c_str(), 0644);
    ::chmod((data / "page_contract" / "map_contract.json").c_str(), 0664);
    const std::map<QString, QString> env{{"HOME", QString::fromStdString(home.string())}};

    // The profile is made from the command line alone, with no window and no --workdir, so it goes
    // to HOME's data folder.
    const Outcome made = run(installed("quarrix-admin"), {"profile", "--username", "paket", "--mobile-phone", "+905321112233"}, env);
    ASSERT_EQ(made.status, 0) << made.all();
    EXPECT_THAT(made.out, HasSubstr("[OK] Operator profile made: " + (data / "operator_profile.json").string()));
    // The folders are now 0700 and every file 0600, including ones the command did not write.
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "page_contract"), 0700u);
    EXPECT_EQ(mode_of(data / "user_settings.json"), 0600u);
    EXPECT_EQ(mode_of(data / "page_contract" / "map_contract.json"), 0600u);
    EXPECT_EQ(mode_of(data / "operator_profile.json"), 0600u);

    const Outcome resumed = run(installed("quarrix-run"), {"--resume"}, env);
    // With a profile but no interrupted run, --resume exits with 2 and says so.
    EXPECT_EQ(resumed.status, 2);
    EXPECT_THAT(resumed.err, HasSubstr("holds no interrupted run to resume")) << resumed.all();
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        if (entry.is_regular_file()) {
            // No file in the data folder may keep a group or other permission bit.
            EXPECT_EQ(mode_of(entry.path()) & 077, 0u) << entry.path();
        }
    }

    // With the user's copy removed, contract must fall back to the shipped file. canonical is used
    // because the printed path is resolved.
    fs::remove_all(data / "page_contract");
    const Outcome contract = run(installed("quarrix-admin"), {"contract"}, env);
    EXPECT_THAT(contract.out, HasSubstr("[CONTRACT] Page contract version ")) << contract.all();
    EXPECT_THAT(contract.out, HasSubstr("(" + (fs::canonical(root()) / "usr/share/quarrix/map_contract.json").string() + ")"))
        << contract.all();
}

// quarrix-harvest installed: the file goes to the folder it was started in, and its whole path is
// printed; when that folder cannot be written (here: it is gone), to the data folder, with a line
// saying so. The log names the shipped contract by its path.
TEST_F(Package, TheConsoleHarvestWritesWhereItWasStartedElseInTheDataFolder) {
    MapSite site;
    ASSERT_GT(site.start(), 0);
    const fs::path home = work_ / "home";
    const fs::path data = home / ".local/share/quarrix";
    const std::map<QString, QString> env{{"HOME", QString::fromStdString(home.string())},
                                         {"MAPS_BASE_URL", QString::fromStdString(site.base_url())}};
    const std::string contract = "[CONTRACT] Page contract version ";
    // The shipped contract's resolved path, in the parentheses the log puts it in.
    const std::string shipped = "(" + (fs::canonical(root()) / "usr/share/quarrix/map_contract.json").string() + ")";
    struct Row {
        const char* what;
        bool gone;
    };
    for (const Row& row : {Row{"a writable folder", false}, Row{"a folder that is gone", true}}) {
        SCOPED_TRACE(row.what);
        const fs::path caller = work_ / (row.gone ? "gone" : "caller");
        fs::create_directories(caller);
        // The script enters the caller's folder, removes it in the "gone" row, then execs the
        // program there. In that row the program starts in a folder that no longer exists.
        const QString script = row.gone ? "cd \"$1\" && rmdir \"$1\" && exec \"$2\" --headless --format csv --speed rapid"
                                        : "cd \"$1\" && exec \"$2\" --headless --format csv --speed rapid";
        const Outcome o = run("sh", {"-c", script, "sh", QString::fromStdString(caller.string()),
                                     QString::fromStdString(installed("quarrix-harvest").string())},
                              env, {}, false, 240, "Testili\nAlpha\nKasap qxcount2\n");
        ASSERT_EQ(o.status, 0) << o.all();
        EXPECT_THAT(o.out, HasSubstr(contract));
        EXPECT_THAT(o.out, HasSubstr(shipped));
        std::smatch m;
        // The Turkish success line: two records were saved, and the quoted part captures the
        // file's path.
        ASSERT_TRUE(std::regex_search(o.out, m, std::regex("\\[OK\\] 2 kayıt '([^']+)' dosyasına kaydedildi"))) << o.out;
        const fs::path file = m[1].str();
        EXPECT_TRUE(file.is_absolute()) << file;
        EXPECT_TRUE(fs::exists(file)) << file;
        // Compared in canonical form. In the "gone" row the file must land in the data folder
        // instead.
        EXPECT_EQ(file.parent_path(), row.gone ? fs::canonical(data) : fs::canonical(caller));
        if (row.gone) {
            // The warning names the unwritable starting folder and the data folder it falls back
            // to.
            EXPECT_THAT(o.out, HasSubstr("[UYARI] Başlatılan klasöre yazılamıyor ("));
            EXPECT_THAT(o.out, HasSubstr("); dosya veri klasörüne yazılacak: " + fs::canonical(data).string()));
        } else {
            EXPECT_THAT(o.out, ::testing::Not(HasSubstr("[UYARI] Başlatılan klasöre")));
        }
    }
}

}  // namespace
}  // namespace qx::test
