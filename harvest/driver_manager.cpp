/*
 * Finds a ChromeDriver whose major version matches the installed Chrome/Chromium. install tries,
 * in order, the configured path, the per-user cache, the standard locations, PATH, and finally a
 * download into the cache. Versions come from running each program with --version, and the answers
 * are remembered per canonical file and modification time. browser_version probes the browser only
 * once per manager and records which binary answered. A cached driver is skipped when its file,
 * its folder or the cache folder fails the ownership check; a download must come over https (or
 * plain http to loopback) and is run once to check its version before it is returned.
 */
#include "harvest/driver_manager.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>

#include "common/console.h"
#include "common/file_trust.h"
#include "common/http_session.h"
#include "common/platform/files.h"
#include "common/platform/process.h"
#include "common/platform/user_dirs.h"
#include "harvest/harvest_config.h"
#include "config/secure_config.h"

namespace qx {
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* kDriverName = "chromedriver.exe";
constexpr const char* kPlatform = "win64";
#elif defined(__APPLE__)
constexpr const char* kDriverName = "chromedriver";
constexpr const char* kPlatform = "mac-x64";
#else
constexpr const char* kDriverName = "chromedriver";
constexpr const char* kPlatform = "linux64";
#endif

// A status error makes this false instead of throwing, so a missing or unreadable path simply does
// not qualify.
bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && platform::can_execute(path);
}

// A name containing a slash is checked as given; otherwise each colon-separated PATH entry is
// tried in order and the first executable match wins. Empty entries are skipped rather than
// meaning the current directory, so "/usr/bin::/bin" tries only /usr/bin/name and /bin/name.
std::optional<fs::path> which(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (is_executable_file(name)) return fs::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string dirs = path;
    std::size_t start = 0;
    // The `<=` lets a trailing colon yield one last empty piece, which is skipped; the npos break
    // ends the loop.
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const fs::path candidate = fs::path(dir) / name;
            if (is_executable_file(candidate)) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that itself contains `from` is
    // not expanded again and the loop cannot run forever.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Plain HTTP only to this machine: an executable fetched over the network must come over TLS.
bool download_url_allowed(const std::string& url) {
    if (url.rfind("https://", 0) == 0) return true;
    static const std::regex loopback(R"(^http://(127\.\d+\.\d+\.\d+|localhost|\[::1\])(:\d+)?(/.*)?$)");
    return std::regex_match(url, loopback);
}

// The driver file, its folder and the cache folder must each be the user's and writable by no one else.
std::optional<std::string> untrusted_driver(const fs::path& driver, const fs::path& cache) {
    // The paths are checked in order and the first reason found is returned.
    for (const fs::path& path : {driver, driver.parent_path(), cache}) {
        if (auto why = untrusted_reason(path)) return why;
    }
    return std::nullopt;
}

std::optional<fs::path> find_file_named(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    // An iteration error ends the walk quietly with nothing found; otherwise the first regular
    // file with exactly this name, in traversal order, is returned.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().filename() == name) return it->path();
    }
    return std::nullopt;
}

}  // namespace

fs::path repair_driver_path(const fs::path& path) {
    // The test is on the whole path string, so a match in a folder name also redirects:
    // /opt/cd/THIRD_PARTY_NOTICES.chromedriver becomes /opt/cd/chromedriver, and any path without
    // the text comes back unchanged.
    if (path.string().find("THIRD_PARTY_NOTICES") == std::string::npos) return path;
    return path.parent_path() / kDriverName;
}

DriverManagerOptions DriverManagerOptions::from_config() {
    // The cache folder, standard locations and PATH search keep their defaults.
    DriverManagerOptions options;
    options.configured_driver = harvest_config("CHROMEDRIVER_PATH");
    options.browser_binary = harvest_config("CHROME_BINARY");
    options.download_url = harvest_config("CHROMEDRIVER_DOWNLOAD_URL");
    return options;
}

ChromeDriverManager::ChromeDriverManager(DriverManagerOptions options) : options_(std::move(options)) {}

fs::path ChromeDriverManager::cache_dir() const {
    if (!options_.cache_dir.empty()) return options_.cache_dir;
    // A program is run from here: never a shared folder such as /tmp, where anyone could plant one.
    // The home comes from the password database, not from HOME, which a service may leave unset or
    // pointing elsewhere; the XDG base directory rules ignore a relative XDG_CACHE_HOME.
    fs::path base;
    // Only an absolute XDG_CACHE_HOME counts; a relative or empty one falls through to the home
    // folder.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const std::string home = platform::home_folder_of(platform::current_user()); !home.empty()) {
        base = fs::path(home) / ".cache";
    } else {
        // find_in_cache catches this and carries on without a cache, but download lets it
        // propagate.
        throw DriverManagerError("No home folder for the ChromeDriver cache (user " + std::to_string(platform::current_user()) +
                                 " has none in the password database); set CHROMEDRIVER_PATH");
    }
    // For example, home /home/u gives /home/u/.cache/quarrix/chromedriver; download puts each
    // version in its own subfolder of it.
    return base / "quarrix" / "chromedriver";
}

std::optional<std::string> ChromeDriverManager::parse_version(const std::string& text) {
    // Takes the first four-part dotted number anywhere in the text: "Chromium 120.0.6099.109 snap"
    // gives "120.0.6099.109", while a three-part "120.0.6099" gives nothing.
    static const std::regex version(R"((\d+)\.(\d+)\.(\d+)\.(\d+))");
    std::smatch match;
    if (std::regex_search(text, match, version)) return match.str(0);
    return std::nullopt;
}

int ChromeDriverManager::major_of(const std::string& version) {
    try {
        // stoi reads the leading digits before the first dot, so "120.0.6099.109" gives 120; a
        // non-numeric start gives -1, which callers treat as an unknown major and skip the
        // comparison.
        return std::stoi(version.substr(0, version.find('.')));
    } catch (const std::exception&) {
        return -1;
    }
}

std::optional<std::string> ChromeDriverManager::version_of(const std::string& program) {
    // Asking a browser for its version takes a noticeable moment; a restart asks again, so keep
    // answers per file and modification time.
    static std::mutex mutex;
    static std::map<std::string, std::pair<fs::file_time_type, std::optional<std::string>>> known;
    std::error_code ec;
    const fs::path resolved = fs::canonical(program, ec);
    // If canonical fails the raw name is the key; if the modification time cannot be read, the
    // memo is neither consulted nor filled and the program runs every time.
    const std::string key = ec ? program : resolved.string();
    const auto stamp = fs::last_write_time(key, ec);
    if (!ec) {
        std::lock_guard lock(mutex);
        // A changed modification time makes the entry stale; failed answers (nothing) are
        // remembered too, until the file changes.
        if (const auto it = known.find(key); it != known.end() && it->second.first == stamp) return it->second.second;
    }
    // The lock is not held while the program runs, so two threads can probe the same file at once;
    // the later store wins.
    auto answer = run_version(program);
    if (!ec) {
        std::lock_guard lock(mutex);
        known[key] = {stamp, answer};
    }
    return answer;
}

std::optional<std::string> ChromeDriverManager::run_version(const std::string& program) {
    // Not through QProcess: this runs on a run's worker threads, and Qt 6.4 starts a program with a
    // vfork-style clone() whose child shares our memory; ThreadSanitizer (GCC 12) takes it for a
    // fork and sets its after-fork state in our memory, so it no longer sees that thread's accesses
    // and locks, nor those of any thread started later.
    auto out = platform::run_for_output({program, "--version"}, SecureConfig::child_environment(),
                                        std::chrono::seconds(30));
    // Output without a four-part version counts as not running. The whole output is returned, so
    // callers parse the version out again.
    if (!out || !parse_version(*out)) return std::nullopt;
    return out;
}

std::optional<std::string> ChromeDriverManager::browser_version() {
    // The probe happens once per manager even when it fails, so a later call returns the same
    // nothing without searching again.
    if (browser_probed_) return browser_version_;
    browser_probed_ = true;
    std::vector<std::string> candidates;
    if (!options_.browser_binary.empty()) {
        candidates.push_back(options_.browser_binary);
    } else {
        // The first candidate found on PATH that answers --version wins; later names are never
        // tried.
        candidates = {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "chrome"};
    }
    for (const auto& name : candidates) {
        const auto path = which(name);
        if (!path) continue;
        if (const auto line = version_of(path->string())) {
            browser_binary_ = path->string();
            browser_version_ = parse_version(*line);
            return browser_version_;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> ChromeDriverManager::find_in_cache(int major) {
    std::error_code ec;
    fs::path dir;
    try {
        dir = cache_dir();
    } catch (const DriverManagerError&) {
        return std::nullopt;  // no cache without a home; the other places are still looked at
    }
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // A negative major accepts any version folder. directory_iterator order is unspecified, so
        // with several candidates either may be chosen.
        if (major >= 0 && major_of(name) != major) continue;
        const fs::path driver = entry.path() / kDriverName;
        if (!is_executable_file(driver)) continue;
        // A driver someone else could have put or changed there is not run.
        if (const auto why = untrusted_driver(driver, dir)) {
            console_line("[WARNING] " + *why + "; the cached ChromeDriver is not used");
            continue;
        }
        return driver;
    }
    return std::nullopt;
}

fs::path ChromeDriverManager::install() {
    const std::optional<std::string> browser = browser_version();
    const int major = browser ? major_of(*browser) : -1;

    if (!options_.configured_driver.empty()) {
        // A configured path skips the cache and every search: it must exist and run, and a major
        // mismatch only warns.
        const fs::path configured = repair_driver_path(options_.configured_driver);
        if (!is_executable_file(configured)) {
            throw DriverManagerError("CHROMEDRIVER_PATH points to " + options_.configured_driver +
                                     ", which does not exist or is not an executable file");
        }
        const auto line = version_of(configured.string());
        if (!line) throw DriverManagerError("CHROMEDRIVER_PATH " + configured.string() + " does not run as ChromeDriver");
        const auto version = parse_version(*line);
        // The warning needs both majors known; an unparsable driver version or unknown browser
        // passes silently.
        if (major >= 0 && version && major_of(*version) != major) {
            console_line("[WARNING] CHROMEDRIVER_PATH " + configured.string() + " is ChromeDriver " + *version +
                         ", the browser is " + *browser);
        }
        return configured;
    }

    std::vector<std::string> notes;
    // Records why each candidate was rejected for the final error message. With an unknown browser
    // major, any driver that runs matches.
    auto matches = [&](const fs::path& path) -> bool {
        const auto line = version_of(path.string());
        if (!line) {
            notes.push_back(path.string() + " does not run");
            return false;
        }
        const auto version = parse_version(*line);
        if (major < 0 || (version && major_of(*version) == major)) return true;
        notes.push_back(path.string() + " is version " + version.value_or("?"));
        return false;
    };

    if (const auto cached = find_in_cache(major); cached && matches(*cached)) return *cached;
    for (const auto& location : options_.standard_locations) {
        if (is_executable_file(location) && matches(location)) return location;
    }
    if (options_.search_path) {
        if (const auto found = which(kDriverName); found && matches(*found)) return *found;
    }

    const std::string wanted = browser ? "browser version " + *browser : "an unknown browser version";
    // Because an unknown major accepts any running driver, reaching here without a browser version
    // means nothing ran; a download URL would not help, since the version fills it.
    if (!browser) {
        throw DriverManagerError("No ChromeDriver found and no Chrome/Chromium browser answers --version" +
                                 (options_.browser_binary.empty() ? std::string() : " (CHROME_BINARY " + options_.browser_binary + ")"));
    }
    if (options_.download_url.empty()) {
        std::string message = "No ChromeDriver matching " + wanted + " was found";
        if (!notes.empty()) {
            message += " (";
            // Notes are joined with "; ", for example "(/usr/bin/chromedriver is version
            // 119.0.6045.105)".
            for (std::size_t i = 0; i < notes.size(); ++i) message += (i ? "; " : "") + notes[i];
            message += ")";
        }
        message += " and CHROMEDRIVER_DOWNLOAD_URL is not set";
        throw DriverManagerError(message);
    }
    return download(*browser);
}

fs::path ChromeDriverManager::download(const std::string& version) {
    std::string url = options_.download_url;
    // For version 120.0.6099.109 on Linux, {version}, {major} and {platform} become
    // 120.0.6099.109, 120 and linux64.
    url = replace_all(url, "{version}", version);
    url = replace_all(url, "{major}", std::to_string(major_of(version)));
    url = replace_all(url, "{platform}", kPlatform);
    if (!download_url_allowed(url)) {
        throw DriverManagerError("Refusing to download ChromeDriver over plain HTTP from " + url + " (use https://)");
    }
    const fs::path dir = cache_dir() / version;
    std::error_code ec;
    // The version folder is wiped first so leftovers of an earlier attempt cannot mix in; every
    // later failure removes it again.
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    if (ec) throw DriverManagerError("Cannot create the ChromeDriver cache " + dir.string() + ": " + ec.message());

    console_line("[INFO] Downloading ChromeDriver " + version + " from " + url);
    HttpSession http;
    HttpOptions http_options;
    http_options.timeout = std::chrono::minutes(5);
    http_options.max_body_bytes = 300u * 1024 * 1024;
    http_options.redirect_rule = RedirectRule::HttpsOnly;  // the file is run: a redirect must keep TLS
    const HttpResponse response = http.get(url, http_options);
    if (!response.ok()) {
        fs::remove_all(dir, ec);
        throw DriverManagerError("ChromeDriver download from " + url + " failed: " +
                                 (response.transferred() ? "HTTP " + std::to_string(response.status) : response.error_text));
    }
    fs::path driver;
    // A body starting with the zip local-file signature is unpacked with the external unzip; any
    // other body is written as the executable itself.
    if (response.body.rfind("PK\x03\x04", 0) == 0) {
        const fs::path archive = dir / "chromedriver.zip";
        std::ofstream(archive, std::ios::binary).write(response.body.data(), static_cast<std::streamsize>(response.body.size()));
        const bool done = platform::run_for_output({"unzip", "-o", "-q", archive.string(), "-d", dir.string()},
                                                   SecureConfig::child_environment(), std::chrono::seconds(130))
                              .has_value();
        fs::remove(archive, ec);
        if (!done) {
            fs::remove_all(dir, ec);
            throw DriverManagerError("Cannot unpack the ChromeDriver archive from " + url + " (is `unzip` installed?)");
        }
        const auto found = find_file_named(dir, kDriverName);
        if (!found) {
            fs::remove_all(dir, ec);
            throw DriverManagerError("The archive from " + url + " holds no " + kDriverName);
        }
        driver = repair_driver_path(*found);
        // find_in_cache looks only at <cache>/<version>/<driver>, so a driver unpacked into a
        // nested folder is moved up; if the rename fails, the nested path is still used for this
        // run.
        if (driver.parent_path() != dir) {
            const fs::path flat = dir / kDriverName;
            fs::rename(driver, flat, ec);
            if (!ec) driver = flat;
        }
    } else {
        driver = dir / kDriverName;
        std::ofstream(driver, std::ios::binary).write(response.body.data(), static_cast<std::streamsize>(response.body.size()));
    }
    // The permission error is ignored here; a file that cannot run fails the version check just
    // below.
    fs::permissions(driver, fs::perms(0755), ec);
    const auto line = version_of(driver.string());
    const auto got = line ? parse_version(*line) : std::nullopt;
    // Only the major is compared, so a download with a different patch number but the browser's
    // major is accepted.
    if (!got || major_of(*got) != major_of(version)) {
        fs::remove_all(dir, ec);
        throw DriverManagerError("The ChromeDriver downloaded from " + url + " is " +
                                 (got ? "version " + *got : std::string("not runnable")) + ", the browser is " + version);
    }
    console_line("[OK] ChromeDriver " + *got + " cached at " + driver.string());
    return driver;
}

}  // namespace qx
