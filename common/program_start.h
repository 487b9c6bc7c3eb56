#pragma once
// The options every program takes, handled before anything else runs: --help, --version and
// --workdir DIR, and the choice of the working folder that follows from them.
#include <optional>
#include <string>

namespace qx {

struct ProgramStart {
    std::optional<int> exit_status;  // set: the program ends now with it (help, version, a bad folder)
    std::string error;               // why the working folder cannot be used; empty otherwise
    std::string started_in{};        // the current folder before start-up changed it
    bool in_data_folder = false;     // installed without --workdir: the working folder is the data folder
};

// Prints `usage` (with the shared options appended) for --help and "<name> <version>" for
// --version. Otherwise makes the working folder the current directory: DIR of --workdir DIR; once
// installed, the user's data folder ($XDG_DATA_HOME/quarrix, else ~/.local/share/quarrix); in the
// build tree the current directory stays. A folder that does not exist is made with mode 0700.
// --workdir DIR is taken out of argv, so the program's own parser never sees it; with it the
// language choice is kept in DIR in the build tree too. Files the program makes in its working
// folder are the user's alone (umask 077); in the data folder, files an earlier version left
// readable by others are made so too (0600, folders 0700).
ProgramStart start_program(int& argc, char** argv, const char* name, const char* usage);

// The working folder an installed program uses without --workdir.
std::string default_user_folder();

}  // namespace qx
