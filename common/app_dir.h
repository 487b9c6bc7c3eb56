#pragma once
#include <filesystem>
#include <vector>

namespace qx {

// The directory of the program's data files: translations, sector files, images, the page contract
// and the reference data. Beside the executable in the build tree; <exe>/../share/quarrix once
// installed. QX_APP_DIR in the environment overrides it (tests point it at the build's bin/).
std::filesystem::path application_directory();
void set_application_directory(const std::filesystem::path& dir);

// True when the program runs from an installed layout (<prefix>/bin beside <prefix>/share/quarrix)
// and no override names its application directory.
bool installed_layout();

// Where the program keeps files it writes beside its settings (the language choice): the working
// folder once installed (/usr/share is not the user's) or when one was chosen (--workdir); the
// application directory otherwise.
std::filesystem::path user_files_directory();
// A working folder was chosen (--workdir): the user's files stay in it in the build tree too.
void keep_user_files_in_working_folder(bool keep = true);

// The system's configuration folder, /etc/quarrix: written by the administrator only.
std::filesystem::path system_configuration_directory();

// Folders that hold configuration (.env, config.enc), the first one winning: installed, the working
// folder and then /etc/quarrix; otherwise the application directory.
std::vector<std::filesystem::path> configuration_directories();
// `name` in the first configuration folder that has it; in the first folder when none has it.
std::filesystem::path configuration_file(const std::filesystem::path& name);

}  // namespace qx
