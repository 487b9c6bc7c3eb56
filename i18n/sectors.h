#pragma once
// The per-language sector list files sectors_<language>.json in the application directory: a JSON
// object whose member `sectors` is an array of sector names.
#include <string>
#include <vector>

namespace qx {

// The `sectors` array of sectors_<language>.json (empty when the member is absent). No fallback to
// another language: a missing file answers an empty list with its console line.
std::vector<std::string> load_sectors(const std::string& language = "tr");

// Writes sectors_<language>.json with the names sorted by code point; true on success.
bool save_sectors(const std::vector<std::string>& sectors, const std::string& language = "tr");

// The Turkish list, read once at start-up by read_startup_sectors(); not changed afterwards.
extern std::vector<std::string> SECTORS;
// SECTORS := load_sectors("tr"), on the first call only.
void read_startup_sectors();

// SECTORS, read first when start-up has not read it yet.
const std::vector<std::string>& default_sectors();

}  // namespace qx
