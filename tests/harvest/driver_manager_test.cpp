// The driver manager: finding a matching ChromeDriver, the download into the cache, the messages.
#include <gtest/gtest.h>
#include <httplib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <thread>

#include "harvest/driver_manager.h"
#include "harvest_test_support.h"
#include "support/test_env.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

void write_script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

// A stored (uncompressed) zip archive, enough for the driver manager's unpacking.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& files) {
    auto crc32 = [](const std::string& data) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char c : data) {
            crc ^= c;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    auto u16 = [](std::string& out, std::uint16_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    };
    auto u32 = [&](std::string& out, std::uint32_t v) {
        u16(out, static_cast<std::uint16_t>(v & 0xFFFF));
        u16(out, static_cast<std::uint16_t>(v >> 16));
    };
    std::string body, central;
    for (const auto& [name, data] : files) {
        const std::uint32_t offset = static_cast<std::uint32_t>(body.size());
        const std::uint32_t crc = crc32(data);
        u32(body, 0x04034b50); u16(body, 20); u16(body, 0); u16(body, 0); u16(body, 0); u16(body, 0x21);
        u32(body, crc); u32(body, static_cast<std::uint32_t>(data.size())); u32(body, static_cast<std::uint32_t>(data.size()));
        u16(body, static_cast<std::uint16_t>(name.size())); u16(body, 0);
        body += name + data;
        u32(central, 0x02014b50); u16(central, 0x0314); u16(central, 20); u16(central, 0); u16(central, 0);
        u16(central, 0); u16(central, 0x21); u32(central, crc);
        u32(central, static_cast<std::uint32_t>(data.size())); u32(central, static_cast<std::uint32_t>(data.size()));
        u16(central, static_cast<std::uint16_t>(name.size())); u16(central, 0); u16(central, 0); u16(central, 0);
        u16(central, 0); u32(central, 0100755u << 16); u32(central, offset);
        central += name;
    }
    std::string out = body + central;
    u32(out, 0x06054b50); u16(out, 0); u16(out, 0);
    u16(out, static_cast<std::uint16_t>(files.size())); u16(out, static_cast<std::uint16_t>(files.size()));
    u32(out, static_cast<std::uint32_t>(central.size())); u32(out, static_cast<std::uint32_t>(body.size()));
    u16(out, 0);
    return out;
}

std::string browser_version() {
    ChromeDriverManager manager(local_driver_options());
    const auto version = manager.browser_version();
    EXPECT_TRUE(version.has_value()) << "no Chromium on this machine";
    return version.value_or("0.0.0.0");
}

TEST(DriverManager, ParsesVersionLines) {
    EXPECT_EQ(ChromeDriverManager::parse_version("Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)"),
              "156.0.8078.149");
    EXPECT_EQ(ChromeDriverManager::parse_version("ChromeDriver 156.0.8078.149 (9f3bdf99-refs/branch-heads/8078@{#2633})"),
              "156.0.8078.149");
    EXPECT_FALSE(ChromeDriverManager::parse_version("no version here 1.2").has_value());
    EXPECT_EQ(ChromeDriverManager::major_of("156.0.8078.149"), 156);
    EXPECT_EQ(ChromeDriverManager::major_of("x"), -1);
}

TEST(DriverManager, RepairsAPathThatNamesTheNoticesFile) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/c/drivers/156/chromedriver-linux64/THIRD_PARTY_NOTICES.chromedriver", "/c/drivers/156/chromedriver-linux64/chromedriver"},
        {"/c/THIRD_PARTY_NOTICES/x", "/c/THIRD_PARTY_NOTICES/chromedriver"},
        {"/usr/bin/chromedriver", "/usr/bin/chromedriver"},
    };
    for (const auto& c : cases) EXPECT_EQ(repair_driver_path(c.in).string(), c.out) << c.in;
}

TEST(DriverManager, FindsTheInstalledDriverMatchingTheBrowser) {
    ChromeDriverManager manager(local_driver_options());
    const fs::path driver = manager.install();
    const auto line = ChromeDriverManager::version_of(driver.string());
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(ChromeDriverManager::major_of(*ChromeDriverManager::parse_version(*line)),
              ChromeDriverManager::major_of(browser_version()));
}

TEST(DriverManager, AConfiguredPathThatDoesNotExistFailsClearly) {
    DriverManagerOptions options = local_driver_options();
    options.configured_driver = "/nirgendwo/chromedriver";
    try {
        ChromeDriverManager(options).install();
        FAIL() << "expected DriverManagerError";
    } catch (const DriverManagerError& error) {
        EXPECT_NE(std::string(error.what()).find("CHROMEDRIVER_PATH points to /nirgendwo/chromedriver"), std::string::npos)
            << error.what();
    }
}

TEST(DriverManager, NoMatchAndNoDownloadSourceSaysWhatItSaw) {
    TempDir dir;
    write_script(dir / "chromedriver", "echo 'ChromeDriver 100.0.4896.20 (x)'");
    DriverManagerOptions options = local_driver_options();
    options.cache_dir = dir / "cache";
    options.standard_locations = {dir / "chromedriver"};
    options.search_path = false;
    try {
        ChromeDriverManager(options).install();
        FAIL() << "expected DriverManagerError";
    } catch (const DriverManagerError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("No ChromeDriver matching browser version " + browser_version()), std::string::npos) << text;
        EXPECT_NE(text.find("is version 100.0.4896.20"), std::string::npos) << text;
        EXPECT_NE(text.find("CHROMEDRIVER_DOWNLOAD_URL is not set"), std::string::npos) << text;
    }
}

TEST(DriverManager, ProgramsItStartsDoNotInheritTheConfigurationKeys) {
    TempDir dir;
    // A driver whose --version also writes down the environment it was given.
    write_script(dir / "chromedriver", "env > '" + (dir / "env.txt").string() + "'\necho 'ChromeDriver 100.0.4896.20 (x)'");
    ::setenv("MONGODB_PASSWORD", "db-secret-31f7", 1);
    ::setenv("QX_HARMLESS_SETTING", "kept-8c2a", 1);
    DriverManagerOptions options = local_driver_options();
    options.cache_dir = dir / "cache";
    options.standard_locations = {dir / "chromedriver"};
    options.search_path = false;
    EXPECT_THROW(ChromeDriverManager(options).install(), DriverManagerError);
    ::unsetenv("MONGODB_PASSWORD");
    ::unsetenv("QX_HARMLESS_SETTING");
    const std::string env = read_file(dir / "env.txt");
    EXPECT_NE(env.find("QX_HARMLESS_SETTING=kept-8c2a"), std::string::npos) << env;
    EXPECT_EQ(env.find("db-secret-31f7"), std::string::npos) << "the database password reached the driver's --version";
}

TEST(DriverManager, DownloadsAMatchingDriverIntoTheCacheOnce) {
    const std::string version = browser_version();
    // A driver that reports the browser's version and otherwise is the machine's real one.
    const std::string real = ChromeDriverManager(local_driver_options()).install().string();
    const std::string script = "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'ChromeDriver " + version +
                               " (cached)'; exit 0; fi\nexec " + real + " \"$@\"\n";
    const std::string zip = make_zip({{"chromedriver-linux64/LICENSE.chromedriver", "license"},
                                      {"chromedriver-linux64/THIRD_PARTY_NOTICES.chromedriver", "notices"},
                                      {"chromedriver-linux64/chromedriver", script}});
    httplib::Server server;
    int downloads = 0;
    std::string asked;
    server.Get(R"(/cft/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        ++downloads;
        asked = req.path;
        res.set_content(zip, "application/zip");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });

    TempDir dir;
    DriverManagerOptions options = local_driver_options();
    options.cache_dir = dir / "cache";
    options.standard_locations = {};
    options.search_path = false;
    options.download_url = "http://127.0.0.1:" + std::to_string(port) + "/cft/{version}/{platform}/chromedriver-{platform}.zip";
    const fs::path first = ChromeDriverManager(options).install();
    EXPECT_EQ(first, dir / "cache" / version / "chromedriver");
    EXPECT_EQ(asked, "/cft/" + version + "/linux64/chromedriver-linux64.zip");
    EXPECT_EQ(downloads, 1);
    const fs::path second = ChromeDriverManager(options).install();
    EXPECT_EQ(second, first);
    EXPECT_EQ(downloads, 1) << "the cached driver serves the second time";

    // A download source that answers with an error says so.
    options.cache_dir = dir / "cache2";
    options.download_url = "http://127.0.0.1:" + std::to_string(port) + "/missing/{version}.zip";
    try {
        ChromeDriverManager(options).install();
        FAIL() << "expected DriverManagerError";
    } catch (const DriverManagerError& error) {
        EXPECT_NE(std::string(error.what()).find("failed: HTTP 404"), std::string::npos) << error.what();
    }
    server.stop();
    thread.join();
}

// A driver is run from the cache: one that someone else could have put or changed there is not.
TEST(DriverManager, ACachedDriverOthersCouldWriteIsNotRun) {
    TempDir dir;
    const fs::path cached = dir / "cache" / browser_version() / "chromedriver";
    fs::create_directories(cached.parent_path());
    write_script(cached, "touch '" + (dir / "ran").string() + "'\necho 'ChromeDriver " + browser_version() + " (x)'");
    DriverManagerOptions options = local_driver_options();
    options.cache_dir = dir / "cache";
    options.standard_locations = {};
    options.search_path = false;
    for (const fs::path& loosened : {cached, cached.parent_path(), dir / "cache"}) {
        ::chmod(loosened.c_str(), 0777);
        testing::internal::CaptureStdout();
        EXPECT_THROW(ChromeDriverManager(options).install(), DriverManagerError) << loosened;
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find("chmod go-w " + loosened.string()), std::string::npos) << console;
        EXPECT_FALSE(fs::exists(dir / "ran")) << loosened << " was run";
        ::chmod(loosened.c_str(), 0755);
    }
    EXPECT_EQ(ChromeDriverManager(options).install(), cached) << "the user's own driver is used";
}

// Without XDG_CACHE_HOME the cache is in the home the password database names, never in a shared folder.
TEST(DriverManager, TheCacheIsInTheUsersHomeEvenWithoutHome) {
    const char* home = std::getenv("HOME");
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const std::optional<std::string> saved_home = home ? std::optional<std::string>(home) : std::nullopt;
    const std::optional<std::string> saved_xdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;
    ::unsetenv("HOME");
    ::unsetenv("XDG_CACHE_HOME");
    DriverManagerOptions options;
    const fs::path dir = ChromeDriverManager(options).cache_dir();
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
    if (saved_xdg) ::setenv("XDG_CACHE_HOME", saved_xdg->c_str(), 1);
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(dir, fs::path(pw->pw_dir) / ".cache" / "quarrix" / "chromedriver");
}

// The first address may be https and still be redirected to plain http elsewhere: not followed.
TEST(DriverManager, ADownloadRedirectedToPlainHttpElsewhereIsRefused) {
    httplib::Server server;
    server.Get(R"(/cft/.*)", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "http://192.0.2.7/chromedriver.zip");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    TempDir dir;
    DriverManagerOptions options = local_driver_options();
    options.cache_dir = dir / "cache";
    options.standard_locations = {};
    options.search_path = false;
    options.download_url = "http://127.0.0.1:" + std::to_string(port) + "/cft/{version}.zip";
    try {
        ChromeDriverManager(options).install();
        ADD_FAILURE() << "expected DriverManagerError";
    } catch (const DriverManagerError& error) {
        EXPECT_NE(std::string(error.what()).find("plain http to http://192.0.2.7/chromedriver.zip"), std::string::npos)
            << error.what();
    }
    server.stop();
    thread.join();
}

TEST(DriverManager, RefusesToFetchAnExecutableOverPlainHttpFromAnotherHost) {
    TempDir dir;
    DriverManagerOptions options = local_driver_options();
    options.cache_dir = dir / "cache";
    options.standard_locations = {};
    options.search_path = false;
    options.download_url = "http://downloads.example.com/{version}/chromedriver.zip";
    try {
        ChromeDriverManager(options).install();
        FAIL() << "expected DriverManagerError";
    } catch (const DriverManagerError& error) {
        EXPECT_NE(std::string(error.what()).find("Refusing to download ChromeDriver over plain HTTP"), std::string::npos);
    }
}

}  // namespace
}  // namespace qx::test
