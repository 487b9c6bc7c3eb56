/*
 * Keeps signed page-contract updates on disk and chooses the contract in use. An update is a pair,
 * the data and its `.sig`, and move_pair and remove_pair act on both files. read_kept_contract
 * checks a pair's signature against the public key before parsing it, so choose_map_contract and
 * roll_back_contract only act on verified content. keep_contract and roll_back_contract shift
 * pairs between the current and previous names; roll_back_contract also raises the withdrawn
 * version in the state file. The public key comes from the process's own environment, then the
 * system folder, then the program folder.
 */
#include "contract/contract_files.h"

#include <QSaveFile>

#include "common/app_dir.h"
#include "common/json_file.h"
#include "config/secure_config.h"
#include "contract/contract_signature.h"

namespace qx {
namespace {

Status write_atomically(const std::filesystem::path& file, const std::string& bytes) {
    QSaveFile out(QString::fromStdString(file.string()));
    // Owner-only permissions are set before any byte is written. Any failing step skips commit, so
    // the target keeps its old contents and QSaveFile discards its temporary file.
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) || !out.commit()) {
        return fail(file.string() + ": " + out.errorString().toStdString());
    }
    return {};
}

// A file and its signature moved together; the signature first, so that a crash in between leaves
// a pair that no longer verifies rather than one that wrongly does.
Status move_pair(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    // When the signature cannot be moved, the file is left in place as well.
    std::filesystem::rename(ContractFolder::signature_of(from), ContractFolder::signature_of(to), ec);
    if (!ec) std::filesystem::rename(from, to, ec);
    if (ec) return fail(ec.message());
    return {};
}

void remove_pair(const std::filesystem::path& file) {
    std::error_code ec;
    // The signature goes first; errors are ignored, so missing files are no problem.
    std::filesystem::remove(ContractFolder::signature_of(file), ec);
    std::filesystem::remove(file, ec);
}

}  // namespace

std::filesystem::path ContractFolder::signature_of(const std::filesystem::path& file) {
    std::filesystem::path signature = file;
    // Appends to the whole name: map_contract.json gives map_contract.json.sig, the extension is
    // not replaced.
    signature += ".sig";
    return signature;
}

namespace {

// A configured key: PEM text (its line breaks may be written as \n, as a one-line .env value must)
// or the path of a PEM file.
std::string key_from_value(std::string configured) {
    // Text without a PEM header is taken as a path; an unreadable path gives the empty text, which
    // verify_signature then refuses.
    if (configured.find("-----BEGIN") == std::string::npos) return read_whole_file(configured).value_or("");
    // Example: `a\nb` written with a literal backslash becomes "a", a line break, "b". The search
    // resumes at at+1, just past the inserted break.
    for (std::size_t at = configured.find("\\n"); at != std::string::npos; at = configured.find("\\n", at + 1)) {
        configured.replace(at, 2, "\n");
    }
    return configured;
}

}  // namespace

std::string contract_public_key_from(const std::optional<std::string>& environment_value,
                                     const std::filesystem::path& system_folder,
                                     const std::filesystem::path& program_folder) {
    // An empty value counts as unset and moves on to the files.
    if (environment_value && !environment_value->empty()) return key_from_value(*environment_value);
    if (const auto text = read_whole_file(system_folder / ".env")) {
        // parse_config_text leaves quotes in place, so they are stripped just below.
        const auto config = SecureConfig::parse_config_text(*text);
        if (const auto it = config.find("CONTRACT_PUBLIC_KEY"); it != config.end() && !it->second.empty()) {
            std::string value = it->second;
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return key_from_value(value);
        }
    }
    // Reached when the system `.env` is missing or does not name the key.
    if (auto key = read_whole_file(system_folder / "contract_key.pem")) return *key;
    return read_whole_file(program_folder / "contract_key.pem").value_or("");
}

std::string contract_public_key() {
    // own_environment_value answers nothing for a value a `.env` put there, so a working folder's
    // `.env` cannot supply the key.
    return contract_public_key_from(SecureConfig::own_environment_value("CONTRACT_PUBLIC_KEY"),
                                     system_configuration_directory(), application_directory());
}

std::string compact_signature(const std::string& signature) {
    std::string out;
    for (char c : signature) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
    }
    return out;
}

std::string kept_signature(const ContractFolder& folder) {
    return compact_signature(read_whole_file(ContractFolder::signature_of(folder.current())).value_or(""));
}

KeptContract read_kept_contract(const std::filesystem::path& file, const std::string& public_key) {
    KeptContract kept;
    const auto bytes = read_whole_file(file);
    // A missing file sets neither parsed nor problem, and callers treat that as no update.
    if (!bytes) return kept;
    // A missing signature gives the empty text, which fails the 64-byte check in verify_signature
    // and sets problem.
    const std::string signature = read_whole_file(ContractFolder::signature_of(file)).value_or("");
    if (const auto verified = verify_signature(public_key, *bytes, signature); !verified) {
        kept.problem = verified.error();
        return kept;
    }
    ParsedContract parsed = parse_map_contract(*bytes);
    if (parsed.fault != ParsedContract::Fault::None) {
        kept.problem = parsed.problem;
        return kept;
    }
    kept.parsed = std::move(parsed);
    return kept;
}

ChosenContract choose_map_contract(const ContractFolder& folder, const std::string& public_key) {
    ChosenContract chosen;
    const std::filesystem::path beside = application_directory() / "map_contract.json";
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) {
        LoadedContract loaded = load_map_contract(beside);
        if (!loaded.problem.empty()) chosen.lines.push_back(loaded.problem);
        chosen.contract = std::move(loaded.contract);
        // The file's path is recorded only when installed_layout() holds.
        chosen.in_use = {loaded.version, ContractSource::BesideProgram, installed_layout() ? beside.string() : ""};
    }
    KeptContract kept = read_kept_contract(folder.current(), public_key);
    if (!kept.problem.empty()) {
        chosen.lines.push_back("[WARNING] " + folder.current().string() + ": not used, " + kept.problem);
    } else if (kept.parsed && kept.parsed->version >= chosen.in_use.version) {
        chosen.contract = std::move(kept.parsed->contract);
        chosen.in_use = {kept.parsed->version, ContractSource::Update};
    }
    return chosen;
}

Status keep_contract(const ContractFolder& folder, const std::string& bytes, const std::string& signature) {
    std::error_code ec;
    std::filesystem::create_directories(folder.dir, ec);
    if (ec) return fail(folder.dir.string() + ": " + ec.message());
    // The one replaced is kept for going back; an update that replaced no update leaves none.
    if (std::filesystem::exists(folder.current(), ec)) {
        // When the move fails nothing is written, and the current pair stays as it was.
        if (auto moved = move_pair(folder.current(), folder.previous()); !moved) return moved;
    } else {
        // With no current update, a stale previous pair is removed, so a later rollback cannot
        // return to an older update.
        remove_pair(folder.previous());
    }
    // The signature goes first: a failure before the data is written leaves a new signature with
    // old data, which fails verification.
    if (auto written = write_atomically(ContractFolder::signature_of(folder.current()), signature); !written) {
        return written;
    }
    return write_atomically(folder.current(), bytes);
}

Result<std::optional<std::int64_t>> roll_back_contract(const ContractFolder& folder, const std::string& public_key) {
    std::error_code ec;
    if (!std::filesystem::exists(folder.current(), ec)) return std::optional<std::int64_t>();
    // Nothing is read from a file before its signature holds: a forged "version 999999" would bar
    // every genuine update.
    const KeptContract kept = read_kept_contract(folder.current(), public_key);
    // A missing, forged or unparsable current file gives 0, so no version is barred.
    const std::int64_t left = kept.parsed ? kept.parsed->version : 0;
    if (std::filesystem::exists(folder.previous(), ec)) {
        if (auto moved = move_pair(folder.previous(), folder.current()); !moved) return fail(moved.error());
    } else {
        // With no previous pair, removing the current one lets choose_map_contract fall back to
        // the file beside the program or the built-in values.
        remove_pair(folder.current());
    }
    ContractState state = read_contract_state(folder);
    // max never lowers the bar: with 7 withdrawn and 5 left, 7 stays.
    state.withdrawn_version = std::max(state.withdrawn_version, left);
    // The files have already moved by now; only the record of the version is missing.
    if (!write_contract_state(folder, state)) {
        return fail("left version " + std::to_string(left) + " but cannot write " + folder.state().string() +
                    ": it may be taken again");
    }
    return std::optional<std::int64_t>(left);  // 0 when the file left was not a genuine update
}

ContractState read_contract_state(const ContractFolder& folder) {
    ContractState state;
    // A missing or unreadable state file leaves both values at 0.
    if (const auto data = read_json_file(folder.state())) {
        state.checked_at = integer_member(*data, "checked_at");
        state.withdrawn_version = integer_member(*data, "withdrawn_version");
    }
    return state;
}

bool write_contract_state(const ContractFolder& folder, const ContractState& state) {
    std::error_code ec;
    // The directory error is ignored; the result of write_json_file decides.
    std::filesystem::create_directories(folder.dir, ec);
    return write_json_file(folder.state(),
                           {{"checked_at", state.checked_at}, {"withdrawn_version", state.withdrawn_version}})
        .ok();
}

}  // namespace qx
