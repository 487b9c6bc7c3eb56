/*
 * Provides what tests share. use_test_database reads the fixture's KEY=VALUE file, exports every
 * pair into the environment and keeps the four login fields. unique_name and free_port hand out
 * names and loopback ports for tests running side by side. TempDir and InFolder are scope guards:
 * the destructor undoes what the constructor did and ignores errors, so cleanup never throws. The
 * remaining helpers give the build-time source and binary folders and read or write whole files in
 * binary mode.
 */
#include "support/test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace qx::test {

TestDatabase use_test_database() {
    TestDatabase db;
    // A missing or unreadable file gives no lines, so port stays empty and the expectation below
    // fails the test without stopping it.
    std::ifstream in(QX_TEST_DB_ENV_FILE);
    std::string line;
    while (std::getline(in, line)) {
        // The split is at the first '=', so a value may itself hold '='; for example
        // MONGODB_PASSWORD=a=b gives the value a=b. Lines without '=', such as blank ones, are
        // skipped.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        ::setenv(key.c_str(), value.c_str(), 1);
        // Every key is exported, not only these four, and setenv overwrites any value already set.
        if (key == "MONGODB_HOST") db.host = value;
        if (key == "MONGODB_PORT") db.port = value;
        if (key == "MONGODB_USERNAME") db.username = value;
        if (key == "MONGODB_PASSWORD") db.password = value;
    }
    EXPECT_FALSE(db.port.empty()) << "the FerretDB test fixture is not running (" << QX_TEST_DB_ENV_FILE << ")";
    return db;
}

std::string unique_name(const std::string& prefix) {
    static std::atomic<int> counter{0};
    std::random_device rd;
    std::ostringstream out;
    // The process id separates processes, the shared atomic counter separates calls within one
    // process, and a random number below 100000 is added; prefix db might give db_4121_0_53817.
    out << prefix << "_" << ::getpid() << "_" << counter++ << "_" << (rd() % 100000);
    return out.str();
}

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick an unused port; getsockname reads the pick back before the
    // socket is closed.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qxtest-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string
    // passed through data().
    path_ = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
    // The error_code overloads keep both destructors from throwing when a folder is already gone
    // or cannot be restored.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

InFolder::InFolder() : before_(std::filesystem::current_path()) {}

// Delegating first fills before_ before the change. Because the target constructor has finished, a
// throwing current_path still runs the destructor.
InFolder::InFolder(const std::filesystem::path& folder) : InFolder() { std::filesystem::current_path(folder); }

InFolder::~InFolder() {
    std::error_code ec;
    std::filesystem::current_path(before_, ec);
}

std::filesystem::path source_dir() { return QX_SOURCE_DIR; }
std::filesystem::path bin_dir() { return QX_BIN_DIR; }

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace qx::test
