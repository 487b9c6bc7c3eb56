#include "common/program_start.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "common/app_dir.h"
#include "common/file_trust.h"
#include "common/build_info.h"
#include "common/platform/files.h"
#include "common/platform/user_dirs.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

const char* const SHARED_OPTIONS =
    "Options of every Quarrix program:\n"
    "  --workdir DIR  working folder for settings, profile, store and checkpoint (made when missing);\n"
    "                 installed, the default is $XDG_DATA_HOME/quarrix, else ~/.local/share/quarrix\n"
    "  --version      print the version and end\n"
    "  -h, --help     print this text and end\n";

std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return platform::home_folder_of(platform::real_user());
}

// Empty when `dir` is (now) a folder this process can write in; the reason otherwise.
std::string prepare_folder(const fs::path& dir) {
    std::error_code ec;
    if (!dir.parent_path().empty()) fs::create_directories(dir.parent_path(), ec);
    if (!platform::make_folder(dir, 0700, ec) && ec != std::errc::file_exists) return ec.message();
    if (!fs::is_directory(dir, ec)) return "not a folder";
    if (!platform::can_write_in(dir, ec)) return ec.message();
    // Its .env, settings and checkpoint steer the program: a folder others can write is refused.
    if (const auto why = untrusted_reason(dir)) return *why;
    return {};
}

// The data folder is the program's own: what an earlier version left readable by others in it is
// closed too. (A folder named with --workdir may be shared on purpose, and is left as it is.)
void close_data_folder(const fs::path& dir) {
    const fs::perms others = fs::perms::group_all | fs::perms::others_all;
    std::error_code ec;
    fs::permissions(dir, others, fs::perm_options::remove, ec);
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec) break;
        if ((fs::is_regular_file(status) || fs::is_directory(status)) && (status.permissions() & others) != fs::perms::none) {
            fs::permissions(it->path(), others, fs::perm_options::remove, ec);
        }
        ec.clear();
    }
}

}  // namespace

std::string default_user_folder() {
    // The XDG base directory rules ignore a relative $XDG_DATA_HOME.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return (fs::path(xdg) / "quarrix").string();
    return (fs::path(home_folder()) / ".local" / "share" / "quarrix").string();
}

ProgramStart start_program(int& argc, char** argv, const char* name, const char* usage) {
    std::optional<fs::path> workdir;
    std::error_code cwd_error;
    const std::string started_in = fs::current_path(cwd_error).string();
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << usage << SHARED_OPTIONS;
            return {0, {}};
        }
        if (arg == "--version") {
            std::cout << name << " " << QX_VERSION << "\n";
            return {0, {}};
        }
        if (arg == "--workdir" || arg.rfind("--workdir=", 0) == 0) {
            std::string value;
            if (arg != "--workdir") value = arg.substr(std::strlen("--workdir="));
            else if (i + 1 < argc) value = argv[++i];
            if (value.empty()) {
                std::cerr << name << ": --workdir needs a folder\n";
                return {2, "--workdir needs a folder"};
            }
            workdir = fs::absolute(value);
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;

    ProgramStart started;
    started.started_in = started_in;
    if (workdir) {
        keep_user_files_in_working_folder();
    } else {
        if (!installed_layout()) return started;
        workdir = default_user_folder();
        started.in_data_folder = true;
    }
    const fs::path dir = workdir->lexically_normal();
    std::string reason = prepare_folder(dir);
    std::error_code ec;
    if (reason.empty()) fs::current_path(dir, ec);
    if (reason.empty() && ec) reason = ec.message();
    if (reason.empty()) {
        // The working folder's files hold the operator's profile, settings, listings and
        // configuration: what the program makes there is the user's alone.
        platform::keep_new_files_private();
        if (started.in_data_folder) close_data_folder(dir);
        return started;
    }
    const std::string error = "cannot use the working folder " + dir.string() + ": " + reason;
    std::cerr << name << ": " << error << "\n";
    return {2, error};
}

}  // namespace qx
