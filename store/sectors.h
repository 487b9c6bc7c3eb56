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

// The Turkish list, read once on first use (load_sectors("tr")).
const std::vector<std::string>& default_sectors();

}  // namespace qx
