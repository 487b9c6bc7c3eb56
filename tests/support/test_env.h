#pragma once
// What tests share: the throwaway database server, free ports, temporary folders, paths.
#include <filesystem>
#include <string>

namespace qx::test {

struct TestDatabase {
    std::string host;
    std::string port;
    std::string username;
    std::string password;
};

// Reads the fixture server's address and login and puts them into the environment as
// MONGODB_HOST, MONGODB_PORT, MONGODB_USERNAME and MONGODB_PASSWORD. Fails the test when the
// fixture is not running.
TestDatabase use_test_database();

// A database name no other test uses (tests may run in parallel on one server).
std::string unique_name(const std::string& prefix);

int free_port();

// A fresh folder removed again when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The process's working folder is `folder` while this lives (or, with none named, stays where it is
// but may be changed); the one before comes back at the end, also when a check ends the test early.
class InFolder {
public:
    InFolder();
    explicit InFolder(const std::filesystem::path& folder);
    ~InFolder();
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;
    const std::filesystem::path& before() const { return before_; }

private:
    std::filesystem::path before_;
};

std::filesystem::path source_dir();
std::filesystem::path bin_dir();
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace qx::test
