// quarrix-admin contract-keygen, sign-contract and contract: a deployment publishes page contracts
// of its own (a key pair, a signature per file) and an operator goes back to the previous contract.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "app/admin/admin_command.h"
#include "common/json_file.h"
#include "common/platform/files.h"
#include "contract/contract_files.h"
#include "contract/contract_signature.h"
#include "contract/contract_update.h"

namespace {

// Created with mode `mode` from the start, never readable by others in between; an existing file
// is not overwritten.
bool write_new_file(const std::string& path, const std::string& text, unsigned mode) {
    std::error_code error;
    // create_exclusive fails when the file already exists, so a second run cannot replace an
    // existing key.
    const int fd = qx::platform::create_exclusive(path, mode, error);
    if (fd < 0) return false;
    const bool written = qx::platform::write_all(fd, text, error);
    // The file is closed even after a failed write, and the result is false if either the write or
    // the close failed.
    return qx::platform::close_file(fd) && written;
}

int run_keygen(const std::vector<std::string>& args) {
    if (args.size() > 1) {
        std::cerr << "usage: quarrix-admin contract-keygen [PREFIX]   (writes PREFIX.key and PREFIX.pem; "
                     "PREFIX defaults to contract_key)\n";
        return 2;
    }
    // With no argument, the files are contract_key.key and contract_key.pem in the current folder.
    const std::string prefix = args.empty() ? "contract_key" : args[0];
    const qx::KeyPair pair = qx::make_key_pair();
    // The private key is written first. If its file exists, nothing is written; if only the .pem
    // already exists, the new .key stays on disk without its public half.
    if (!write_new_file(prefix + ".key", pair.private_pem, 0600)) {
        std::cerr << "contract-keygen: cannot make " << prefix << ".key (it may exist already)\n";
        return 1;
    }
    if (!write_new_file(prefix + ".pem", pair.public_pem, 0644)) {
        std::cerr << "contract-keygen: cannot make " << prefix << ".pem (it may exist already)\n";
        return 1;
    }
    std::cout << "Private key: " << prefix << ".key (mode 0600; keep it off the workstations)\n"
              << "Public key:  " << prefix << ".pem (CONTRACT_PUBLIC_KEY of every installation, or contract_key.pem "
                 "beside the program)\n";
    return 0;
}

int run_sign(const std::vector<std::string>& args) {
    if (args.size() != 3 || args[0] != "--key") {
        std::cerr << "usage: quarrix-admin sign-contract --key PRIVATE_KEY CONTRACT   (writes CONTRACT.sig)\n";
        return 2;
    }
    const auto key = qx::read_whole_file(args[1]);
    const auto contract = qx::read_whole_file(args[2]);
    if (!key || !contract) {
        // When the key cannot be read, its path is named first, even if the contract is unreadable
        // too.
        std::cerr << "sign-contract: cannot read " << (key ? args[2] : args[1]) << "\n";
        return 1;
    }
    // The contract is parsed before signing, so a file that installations would refuse never gets
    // a signature.
    const qx::ParsedContract parsed = qx::parse_map_contract(*contract);
    if (parsed.fault != qx::ParsedContract::Fault::None) {
        std::cerr << "sign-contract: " << args[2] << " is " << parsed.problem << "; installations would refuse it\n";
        return 1;
    }
    const auto signature = qx::sign_data(*key, *contract);
    if (!signature) {
        std::cerr << "sign-contract: " << args[1] << ": " << signature.error() << "\n";
        return 1;
    }
    // An existing CONTRACT.sig is replaced.
    std::ofstream(args[2] + ".sig", std::ios::binary | std::ios::trunc) << *signature << "\n";
    std::cout << "Signed version " << parsed.version << " of " << args[2] << ": " << args[2] << ".sig\n"
              << "Offer it in the update service's answer as \"page_contract\": {\"url\": \"<address of the file>\", "
                 "\"signature\": \""
              << *signature << "\"}\n";
    return 0;
}

int run_contract(const std::vector<std::string>& args) {
    if (args.size() > 1 || (args.size() == 1 && args[0] != "--rollback")) {
        std::cerr << "usage: quarrix-admin contract [--rollback]\n";
        return 2;
    }
    if (!args.empty()) {
        const auto rolled = qx::roll_back_contract(qx::ContractFolder{});
        // An error value carries a message; a value of false means there was no update to leave.
        if (!rolled || !*rolled) {
            std::cerr << "contract: " << (rolled ? "there is no contract update to go back from" : rolled.error()) << "\n";
            return 1;
        }
        // A positive value is the version now barred. Zero or less means the left contract's
        // signature did not hold, so no version is barred.
        if (const std::int64_t left = **rolled; left > 0) {
            std::cout << "Left page contract version " << left << "; it is not taken again.\n";
        } else {
            std::cout << "Left a kept page contract whose signature does not hold; no version is barred.\n";
        }
    }
    // Printed both with and without --rollback, so the command always ends by naming the contract
    // in use.
    std::cout << qx::contract_in_use_line() << std::endl;
    return 0;
}

// These objects register their commands in the shared registry during static initialization,
// before main runs.
const qx::admin::Command keygen{"contract-keygen", "makes a key pair for signing page contracts", &run_keygen};
const qx::admin::Command sign{"sign-contract", "signs a page contract file (--key FILE CONTRACT)", &run_sign};
const qx::admin::Command contract{"contract", "names the page contract in use; --rollback returns to the previous one",
                                  &run_contract};

}  // namespace
