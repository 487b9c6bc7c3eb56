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

#include "common/result.h"
#include "contract/map_contract.h"

namespace qx {

struct ContractFolder {
    std::filesystem::path dir = "page_contract";

    std::filesystem::path current() const { return dir / "map_contract.json"; }
    std::filesystem::path previous() const { return dir / "previous.json"; }
    std::filesystem::path state() const { return dir / "state.json"; }
    static std::filesystem::path signature_of(const std::filesystem::path& file);
};

// The public key (PEM) that verifies updates, from places only the installation's owner writes:
// CONTRACT_PUBLIC_KEY in the process's own environment (the PEM text, "\n" escapes allowed, or the
// path of a PEM file; a value a .env file put there does not count), else CONTRACT_PUBLIC_KEY in
// /etc/quarrix/.env or /etc/quarrix/contract_key.pem, else contract_key.pem beside the program.
// Never from the working folder, which steers much less than the key would. Empty when none is there.
std::string contract_public_key();
// The same with the places given (tests).
std::string contract_public_key_from(const std::optional<std::string>& environment_value,
                                     const std::filesystem::path& system_folder,
                                     const std::filesystem::path& program_folder);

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
// temporary files and renames). Fails when the folder cannot be written.
Status keep_contract(const ContractFolder& folder, const std::string& bytes, const std::string& signature);

// Returns to the previous contract: the previous update, or, when the update replaced no update,
// the file beside the program or the built-in values. The version left is remembered, so it is not
// fetched again. Nothing when there is no update to leave; else the version left. Fails when the
// files cannot be moved or the version left cannot be remembered (it would be taken again).
// Only a kept update whose signature holds names a version to remember: a file changed on disk
// rolls back without barring any version.
Result<std::optional<std::int64_t>> roll_back_contract(const ContractFolder& folder,
                                                       const std::string& public_key = contract_public_key());

// The signature kept with the update in use, blanks and line breaks taken out; empty when none.
std::string kept_signature(const ContractFolder& folder);
// A signature as compared: without blanks and line breaks.
std::string compact_signature(const std::string& signature);

// The folder's state file.
struct ContractState {
    std::int64_t checked_at = 0;         // seconds since the epoch; 0: never
    std::int64_t withdrawn_version = 0;  // 0: none
};
ContractState read_contract_state(const ContractFolder& folder);
bool write_contract_state(const ContractFolder& folder, const ContractState& state);

}  // namespace qx
