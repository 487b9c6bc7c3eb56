// The quarrix-harvest program itself, fed through a pipe like a terminal session: Ctrl+C ends
// browser and ChromeDriver and writes the rows gathered so far to the partial file (none before the
// first row); so do a page contract that gives up mid-run and a failure; a district that fails is
// named and the harvest goes on; a full run with the product's waits writes the chosen file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "harvest_test_support.h"
#include "output_readers.h"
#include "website_fixture.h"
#include "support/test_env.h"

extern char** environ;

namespace qx::test {
namespace {

using namespace std::chrono_literals;

// quarrix-harvest as a child in a process group of its own (as a shell runs a foreground job),
// standard input from a pipe, standard output and error into one captured text.
class Program {
public:
    Program(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setpgroup(&attr, 0);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
        const std::string program = (bin_dir() / "quarrix-harvest").string();
        std::vector<std::string> storage = {program};
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : storage) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(in[0]);
        ::close(out[1]);
        in_fd_ = in[1];
        out_fd_ = out[0];
        reader_ = std::thread([this] {
            char chunk[4096];
            for (;;) {
                const ssize_t got = ::read(out_fd_, chunk, sizeof chunk);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                std::lock_guard lock(mutex_);
                text_.append(chunk, static_cast<std::size_t>(got));
                changed_.notify_all();
            }
        });
    }
    ~Program() {
        if (pid_ > 0 && !exited_) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (in_fd_ >= 0) ::close(in_fd_);
        if (reader_.joinable()) reader_.join();
        if (out_fd_ >= 0) ::close(out_fd_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void send(const std::string& text) { ASSERT_EQ(::write(in_fd_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    // Until the output holds `needle` `times` times.
    bool wait_for(const std::string& needle, std::chrono::seconds timeout, int times = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            int seen = 0;
            for (auto at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + needle.size())) ++seen;
            return seen >= times;
        });
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    // The wait status, or -1 when the program did not end in time.
    int wait_exit(std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                if (reader_.joinable()) reader_.join();  // the rest of the output
                return status;
            }
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    bool exited_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
};

// The company names of a file's rows, header left out.
std::vector<std::string> names_in(const Rows& rows) {
    std::vector<std::string> names;
    for (std::size_t r = 1; r < rows.size(); ++r) names.push_back(rows[r].size() > 2 ? rows[r][2] : std::string());
    return names;
}

int count_named(const std::vector<pid_t>& pids, const std::vector<std::string>& names) {
    int n = 0;
    for (pid_t pid : pids) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
        std::string comm;
        std::getline(in, comm);
        for (const auto& name : names) n += comm == name;
    }
    return n;
}

class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        // Processes that lose their parent come to us, so a browser that outlived the program
        // would still be seen below.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_TRUE(start_self_contained_site(site));
    }
    void TearDown() override {
        const auto left = wait_for_no_descendants(10);
        EXPECT_TRUE(left.empty()) << describe(left);
    }

    // Ctrl+C as a terminal sends it (to the whole foreground group) once `moment` was printed.
    // `rows`: the listings gathered by then, expected in the partial Excel file (none: no file).
    void interrupt_at(const std::string& answers, const std::string& moment, const std::vector<std::string>& rows) {
        Program program({"--headless"}, dir.path());
        ASSERT_TRUE(program.started());
        program.send(answers);
        ASSERT_TRUE(program.wait_for(moment, 60s)) << program.text();
        const auto running = descendants(program.pid());
        EXPECT_GE(count_named(running, {"chromedriver"}), 1) << describe(running);
        EXPECT_GE(count_named(running, {"chromium", "chrome"}), 1) << describe(running);

        ASSERT_EQ(::kill(-program.pid(), SIGINT), 0);
        const int status = program.wait_exit(40s);
        ASSERT_NE(status, -1) << "still running after Ctrl+C:\n" << program.text();
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << program.text();
        EXPECT_EQ(WEXITSTATUS(status), 130);
        const std::string text = program.text();
        const auto at = text.find("\n\n[UYARI] Kullanıcı tarafından durduruldu!\n");
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_NE(text.find("\n[OK] Tarayıcı penceresi kapatıldı\n", at), std::string::npos) << text;

        const auto left = wait_for_no_descendants(10);
        EXPECT_TRUE(left.empty()) << describe(left);
        if (rows.empty()) {
            EXPECT_EQ(text.find("kayıt '"), std::string::npos) << text;
            EXPECT_TRUE(file_names(dir.path()).empty());
        } else {
            expect_partial_file(text.substr(at), ".xlsx", rows);
        }
    }

    // The one file written is the partial file of `extension`, announced on the console after
    // `text`'s start, and holds the listings `names` in this order.
    void expect_partial_file(const std::string& text, const std::string& extension, const std::vector<std::string>& names) {
        const auto written = file_names(dir.path());
        ASSERT_EQ(written.size(), 1u) << text;
        EXPECT_TRUE(std::regex_match(written[0], std::regex("google_maps_veriler_\\d{8}_\\d{6}_partial\\" + extension)))
            << written[0];
        const std::string count = std::to_string(names.size());
        EXPECT_NE(text.find("\n[UYARI] Tarama yarıda kaldı; şimdiye kadar toplanan " + count +
                            " kayıt kısmi dosyaya yazılıyor\n\n[OK] " + count + " kayıt '" +
                            (std::filesystem::canonical(dir.path()) / written[0]).string() + "' dosyasına kaydedildi\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("Kayıt formatı (excel/csv)"), std::string::npos) << "nothing is asked:\n" << text;
        std::string error;
        const Rows rows = extension == ".csv" ? read_csv(dir.path() / written[0], &error)
                                              : read_xlsx(dir.path() / written[0], &error).rows;
        ASSERT_EQ(error, "");
        EXPECT_EQ(names_in(rows), names);
    }

    // The program's exit code once it ends; -1 when it did not end in time or ended by a signal.
    static int exit_code(Program& program, std::chrono::seconds timeout) {
        const int status = program.wait_exit(timeout);
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The names of the listings of a search, in order; the first `n` of them when n >= 0.
    std::vector<std::string> names_of(const std::string& query, int n = -1) {
        std::vector<std::string> names;
        for (const auto& listing : site.search(query).listings) names.push_back(listing.name);
        if (n >= 0) names.resize(static_cast<std::size_t>(n));
        return names;
    }

    MapSite site;
    TempDir dir;
};

TEST_F(ProgramTest, CtrlCDuringADistrictEndsBrowserAndDriverAndWritesNoFile) {
    // 40 listings: the scrolling with its 3-second sleeps is under way when Ctrl+C comes.
    interrupt_at("İstanbul\nKadıköy,Üsküdar\nKafe qxlocalweb qxcount40\n", "[OK] Search results feed loaded", {});
}

TEST_F(ProgramTest, CtrlCInTheSecondDistrictWritesTheFirstDistrictsRowsToThePartialFile) {
    interrupt_at("İstanbul\nKadıköy,Üsküdar\nKafe qxlocalweb qxcount3\n", "İlçe: Üsküdar\n",
                 names_of("Kafe qxlocalweb qxcount3, Kadıköy, İstanbul"));
}

TEST_F(ProgramTest, CtrlCAtTheFormatQuestionWritesThePartialFileWithoutAsking) {
    interrupt_at("Ankara\nÇankaya\nEczane qxlocalweb qxcount2\n", "Kayıt formatı (excel/csv) [excel]: ",
                 names_of("Eczane qxlocalweb qxcount2, Çankaya, Ankara"));
}

TEST_F(ProgramTest, APageContractThatGivesUpMidRunWritesWhatWasGathered) {
    // The second district's panels lose every field the contract names: the third result in a row
    // without phone and address ends the run.
    Program program({"--headless", "--format", "csv"}, dir.path());
    ASSERT_TRUE(program.started());
    program.send("İzmir\nKonak, Bornova qxblankpanel\nKafe qxlocalweb qxcount4\n");
    EXPECT_EQ(exit_code(program, 150s), 3) << program.text();
    const std::string text = program.text();
    const auto at = text.find("\n[HATA] Harita beklenen sayfayı göstermiyor: page layout changed");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("[4/4] İşletme bilgisi alınıyor", text.find("İlçe: Bornova")), std::string::npos) << text;
    // The first district whole, and the three rows of the second read before the check gave up.
    std::vector<std::string> names = names_of("Kafe qxlocalweb qxcount4, Konak, İzmir");
    for (const auto& name : names_of("Kafe qxlocalweb qxcount4, Bornova qxblankpanel, İzmir", 3)) names.push_back(name);
    expect_partial_file(text.substr(at), ".csv", names);
    EXPECT_LT(text.find("kayıt kısmi dosyaya yazılıyor"), text.find("[OK] Tarayıcı penceresi kapatıldı")) << text;
}

TEST_F(ProgramTest, ADistrictThatFailsIsNamedAndTheHarvestGoesOnWithTheNext) {
    // The browser dies in the first district twice: once, and again in the new browser that reads
    // the district from the start.
    Program program({"--headless", "--format", "csv"}, dir.path());
    ASSERT_TRUE(program.started());
    program.send("Bursa\nNilüfer, Osmangazi\nKafe qxlocalweb qxcount3\n");
    const auto kill_browser = [&] {
        const auto browsers = browser_main_processes();
        ASSERT_EQ(browsers.size(), 1u) << describe(browsers) << program.text();
        ASSERT_EQ(::kill(browsers.front(), SIGKILL), 0);
    };
    ASSERT_TRUE(program.wait_for("[OK] Search results feed loaded", 60s)) << program.text();
    kill_browser();
    ASSERT_TRUE(program.wait_for("[TEKRAR] Tarayıcı yeniden başlatılıyor, ilçe baştan okunacak: Nilüfer", 60s)) << program.text();
    ASSERT_TRUE(program.wait_for("[OK] Search results feed loaded", 60s, 2)) << program.text();
    kill_browser();
    EXPECT_EQ(exit_code(program, 150s), 1) << program.text();
    const std::string text = program.text();
    const auto failed = text.find("\n[HATA] İlçe okunamadı: Nilüfer (");
    ASSERT_NE(failed, std::string::npos) << text;
    EXPECT_NE(text.find("); sonraki ilçeyle devam ediliyor\n", failed), std::string::npos) << text;
    EXPECT_NE(text.find("İlçe: Osmangazi", failed), std::string::npos) << text;
    EXPECT_NE(text.find("\n[UYARI] Okunamayan ilçeler: Nilüfer\n"), std::string::npos) << text;
    // The harvest's normal end: the file of the format given, no question, no partial file.
    EXPECT_EQ(text.find("Kayıt formatı (excel/csv)"), std::string::npos) << text;
    const auto written = file_names(dir.path());
    ASSERT_EQ(written.size(), 1u) << text;
    EXPECT_TRUE(std::regex_match(written[0], std::regex("google_maps_veriler_\\d{8}_\\d{6}\\.csv"))) << written[0];
    std::string error;
    const Rows rows = read_csv(dir.path() / written[0], &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(names_in(rows), names_of("Kafe qxlocalweb qxcount3, Osmangazi, Bursa"));
}

TEST_F(ProgramTest, CtrlCWhileAWebsiteDripsEndsAtOnce) {
    // The listings' websites answer one byte a second: the e-mail discovery would wait out every
    // one of its fetch deadlines.
    WebsiteFixture websites;
    for (const std::string path : {"/", "/site0/", "/site1/"}) {
        websites.set_page(path, {.body = "<p>info@firma.com.tr</p>", .kind = SitePage::Kind::Drip, .drip_interval = 1000ms});
    }
    site.options().website_base = websites.url();
    Program program({"--headless"}, dir.path());
    ASSERT_TRUE(program.started());
    program.send("İzmir\nKonak\nKafe qxlocalweb qxcount2\n");
    ASSERT_TRUE(program.wait_for("[1/2] İşletme bilgisi alınıyor...", 60s)) << program.text();
    for (int i = 0; i < 200 && websites.request_count() == 0; ++i) std::this_thread::sleep_for(25ms);
    ASSERT_GT(websites.request_count(), 0u) << program.text();
    std::this_thread::sleep_for(300ms);  // inside the first website's fetch
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(-program.pid(), SIGINT), 0);
    const int status = program.wait_exit(40s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << program.text();
    EXPECT_EQ(WEXITSTATUS(status), 130) << program.text();
    std::cout << "[ FIGURE ] Ctrl+C inside a dripping website fetch to the program's end: " << seconds << " s\n";
    // Without ending the fetch, the rest of its deadlines (several seconds) would come first.
    EXPECT_LT(seconds, 4.0) << program.text();
}

TEST_F(ProgramTest, AFullRunWithTheProductWaitsWritesTheChosenFile) {
    const char* display = std::getenv("DISPLAY");
    const bool windowed = display && *display;
    Program program(windowed ? std::vector<std::string>{} : std::vector<std::string>{"--headless"}, dir.path());
    ASSERT_TRUE(program.started());
    const auto start = std::chrono::steady_clock::now();
    program.send("Ankara\nÇankaya\nEczane qxlocalweb qxcount5\nCsv\n");
    const int status = program.wait_exit(120s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_NE(status, -1) << program.text();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << program.text();
    const std::string text = program.text();
    EXPECT_NE(text.find("OK VTA driver baslatildi"), std::string::npos) << text;
    EXPECT_NE(text.find("[OK] Tüm sonuçlar yüklendi\n\n[RAPOR] Toplam 5 işletme bulundu\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nTOPLAM 5 İŞLETME BULUNDU\n"), std::string::npos) << text;

    const auto written = file_names(dir.path());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(std::filesystem::path(written[0]).extension(), ".csv");
    // The program names the file by its whole path.
    EXPECT_NE(text.find("\n[OK] 5 kayıt '" + (std::filesystem::canonical(dir.path()) / written[0]).string() +
                        "' dosyasına kaydedildi\n"),
              std::string::npos)
        << text;
    std::string error;
    const Rows rows = read_csv(dir.path() / written[0], &error);
    ASSERT_EQ(error, "");
    const auto listings = site.search("Eczane qxlocalweb qxcount5, Çankaya, Ankara").listings;
    ASSERT_EQ(rows.size(), 1 + listings.size());
    for (std::size_t k = 0; k < listings.size(); ++k) EXPECT_EQ(rows[k + 1][2], listings[k].name);
    // One scroll pass (3 s) and the pause after the fifth result (2 s) at least.
    EXPECT_GE(elapsed, 5s);
    std::cout << "full run with the product's waits: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms ("
              << (windowed ? "windowed" : "headless") << ")\n";
}

TEST_F(ProgramTest, AnUnknownArgumentIsRefused) {
    Program program({"--bogus"}, dir.path());
    ASSERT_TRUE(program.started());
    const int status = program.wait_exit(20s);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(program.text().find("usage: quarrix-harvest [--headless]"), std::string::npos);
}

}  // namespace
}  // namespace qx::test
