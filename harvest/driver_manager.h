#pragma once
// Finds a ChromeDriver whose major version matches the installed browser, or downloads one into a
// per-user cache.
//
// Order: the configured CHROMEDRIVER_PATH (when set it must work: no silent fall-back), the
// manager's own cache, the standard locations, PATH. When none matches, a download from
// CHROMEDRIVER_DOWNLOAD_URL (a template: {version}, {major}, {platform}) into
// <cache>/<version>/ — a zip archive (unpacked with `unzip`) or the bare executable.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx {

class DriverManagerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DriverManagerOptions {
    std::string configured_driver;    // CHROMEDRIVER_PATH
    std::string browser_binary;       // CHROME_BINARY; empty: look for chromium / chrome
    std::string download_url;         // CHROMEDRIVER_DOWNLOAD_URL template
    std::filesystem::path cache_dir;  // empty: $XDG_CACHE_HOME or the user's ~/.cache, + quarrix/chromedriver
    std::vector<std::filesystem::path> standard_locations = {
        "/usr/bin/chromedriver", "/usr/lib/chromium/chromedriver", "/usr/lib/chromium-browser/chromedriver",
        "/usr/local/bin/chromedriver", "/opt/google/chrome/chromedriver", "/snap/bin/chromium.chromedriver"};
    bool search_path = true;

    // From the configuration source.
    static DriverManagerOptions from_config();
};

class ChromeDriverManager {
public:
    explicit ChromeDriverManager(DriverManagerOptions options = DriverManagerOptions::from_config());

    // The path of a runnable ChromeDriver matching the browser. Throws DriverManagerError with a
    // message that says what was looked at and why nothing served.
    std::filesystem::path install();

    // "156.0.8078.149" of the installed browser; nothing when no browser answers --version.
    std::optional<std::string> browser_version();
    // The browser executable that was used for the version (empty before browser_version()).
    const std::string& browser_binary() const { return browser_binary_; }
    std::filesystem::path cache_dir() const;

    // "Chromium 156.0.8078.149 built on ..." / "ChromeDriver 156.0.8078.149 (...)": the version.
    static std::optional<std::string> parse_version(const std::string& text);
    static int major_of(const std::string& version);
    // The version line a program prints for --version; nothing when it does not run.
    static std::optional<std::string> version_of(const std::string& program);

private:
    static std::optional<std::string> run_version(const std::string& program);
    std::optional<std::filesystem::path> find_in_cache(int major);
    std::filesystem::path download(const std::string& version);

    DriverManagerOptions options_;
    std::string browser_binary_;
    std::optional<std::string> browser_version_;
    bool browser_probed_ = false;
};

// Some driver packages hand back the path of the bundled license text instead of the driver: when
// the path names "THIRD_PARTY_NOTICES", the driver executable beside it is meant.
std::filesystem::path repair_driver_path(const std::filesystem::path& path);

}  // namespace qx
