#pragma once
#include <filesystem>

namespace qx {

// The directory of the program itself: translations, sector files, images, .env and the language
// choice live there. QX_APP_DIR in the environment overrides it (tests point it at the build's bin/).
std::filesystem::path application_directory();
void set_application_directory(const std::filesystem::path& dir);

}  // namespace qx
