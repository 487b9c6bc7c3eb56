#pragma once
// The page contract updates kept in the working folder, and the choice of the contract in use.
//
//   page_contract/map_contract.json (+ .sig)  the verified update in use, with its signature
//   page_contract/previous.json (+ .sig)      the update it replaced, for going back
//   page_contract/state.json                  when the update service was last asked; the version
//                                             the operator rolled back (never taken again)
//
// A kept update is verified again whenever it is read, so a file changed on disk is not used.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "contract/map_contract.h"

namespace qx {

struct ContractFolder {
    std::filesystem::path dir = "page_contract";

    std::filesystem::path current() const { return dir / "map_contract.json"; }
    std::filesystem::path previous() const { return dir / "previous.json"; }
    std::filesystem::path state() const { return dir / "state.json"; }
    static std::filesystem::path signature_of(const std::filesystem::path& file);
};

// The public key (PEM) that verifies updates: the configuration key CONTRACT_PUBLIC_KEY (the PEM
// text, "\n" escapes allowed, or the path of a PEM file), else contract_key.pem beside the program.
// Empty when neither is there.
std::string contract_public_key();

// A kept update read back and verified: its bytes parsed, or why it cannot be used.
struct KeptContract {
    std::optional<ParsedContract> parsed;
    std::string problem;  // set when the file is there but not usable
};
KeptContract read_kept_contract(const std::filesystem::path& file, const std::string& public_key);

// The contract in use: a verified update in the working folder, else the file beside the program,
// else the built-in values; an update older than the file beside the program gives way to it (a
// newer program brings its newer file). `lines` are the console lines about files not used.
struct ChosenContract {
    MapContract contract;
    ContractInUse in_use;
    std::vector<std::string> lines;
};
ChosenContract choose_map_contract(const ContractFolder& folder = {}, const std::string& public_key = contract_public_key());

// Keeps a verified update as the one in use, the one it replaces as the previous (written through
// temporary files and renames). False with `error` set when the folder cannot be written.
bool keep_contract(const ContractFolder& folder, const std::string& bytes, const std::string& signature, std::string* error);

// Returns to the previous contract: the previous update, or, when the update replaced no update,
// the file beside the program or the built-in values. The version left is remembered, so it is not
// fetched again. Nothing when there is no update to leave; else the version left.
std::optional<std::int64_t> roll_back_contract(const ContractFolder& folder, std::string* error);

// The folder's state file.
struct ContractState {
    std::int64_t checked_at = 0;         // seconds since the epoch; 0: never
    std::int64_t withdrawn_version = 0;  // 0: none
};
ContractState read_contract_state(const ContractFolder& folder);
bool write_contract_state(const ContractFolder& folder, const ContractState& state);

}  // namespace qx
