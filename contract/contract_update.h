#pragma once
// Taking a page contract that the update service offers: fetched, verified against the contract
// key, checked (parses, names every entry, newer than the one in use, not rolled back) and kept in
// the working folder; it is then in use from each thread's next search. A contract that fails any
// check is not used and the one in use stays.
#include <chrono>
#include <optional>
#include <string>

#include "common/log_level.h"
#include "contract/contract_files.h"
#include "update/update_checker.h"

namespace qx {

// Larger files are not a page contract (the shipped one is about 2 KiB).
inline constexpr std::size_t MAX_CONTRACT_BYTES = 256 * 1024;

struct ContractUpdateOptions {
    std::chrono::milliseconds timeout = UpdateChecker::DEFAULT_TIMEOUT;  // the fetch's whole time
    ContractFolder folder;
    std::string public_key = contract_public_key();
    std::string service_url;  // the update service's address: a relative contract address is read against it
};

// The one log line that says what became of an offer.
struct ContractOutcome {
    bool applied = false;
    std::string line;
    LogLevel level = LogLevel::Info;
};

ContractOutcome apply_contract_offer(const ContractOffer& offer, const ContractUpdateOptions& options = {});

// The console programs, before their first search: asks the update service when it was not asked
// within `interval` (the whole ask, contract fetch included, within options.timeout) and takes an
// offered contract. Nothing when the service was not asked, failed (its own lines are printed),
// offered no contract or offered the one already kept; a refused service address gives its reason line.
std::optional<ContractOutcome> refresh_page_contract(ContractUpdateOptions options = {},
                                                     const std::string& api_url = default_update_api_url(),
                                                     std::chrono::seconds interval = std::chrono::hours(1));

// For the window's background update check: takes the contract its answer offers, if any, and logs
// what became of it (on the check's thread). An offer whose signature is the kept update's is
// neither fetched nor logged; another is fetched at most once per `interval`, shared with the
// console programs' asks.
UpdateAnswerFn contract_offer_taker(LogCallback log, std::chrono::seconds interval = std::chrono::hours(1));

// True (and the time noted in the folder's state) when the contract was not asked for within
// `interval`; false otherwise.
bool contract_fetch_due(const ContractFolder& folder, std::chrono::seconds interval);

}  // namespace qx
