/*
 * Takes a page contract that the update service offers. apply_contract_offer resolves the offer's
 * address, fetches the bytes under a size and time limit, checks the Ed25519 signature, parses the
 * file, compares its version with the contract in use and with the folder's withdrawn version,
 * keeps the file and only then installs it with set_map_contract. Each failed step ends in one
 * warning outcome. The console path (refresh_page_contract) and the window path
 * (contract_offer_taker) both lead into it through contract_fetch_due, whose check time is stored
 * in the folder's state, so the two paths share one interval.
 */
#include "contract/contract_update.h"

#include <QDateTime>
#include <QUrl>

#include "common/http_session.h"
#include "contract/contract_signature.h"

namespace qx {
namespace {

constexpr const char* TAG = "[CONTRACT] ";

// Every refusal passes through here, so the line always names the contract that stays in use;
// map_contract_in_use may choose that contract first if nothing has asked for it yet.
ContractOutcome refused(const std::string& why) {
    return {false, std::string(TAG) + "The offered page contract is not used: " + why + "; " +
                       describe_contract(map_contract_in_use()) + " stays in use",
            LogLevel::Warning};
}

// The offer's address made whole, or why it may not be fetched. The file steers the harvest, so
// plain http is taken only from this machine.
Result<std::string> contract_address(const ContractOffer& offer, const std::string& service_url) {
    QUrl url(QString::fromStdString(offer.url), QUrl::StrictMode);
    // A relative offer address such as "contract.json" is read against the service's address. With
    // no service address it stays relative, has no host and is refused just below.
    if (url.isRelative() && !service_url.empty()) url = QUrl(QString::fromStdString(service_url)).resolved(url);
    const std::string shown = url.toString().toStdString();
    if (offer.url.empty() || !url.isValid() || url.host().isEmpty()) {
        return fail("its address \"" + offer.url + "\" is not a web address");
    }
    const QString scheme = url.scheme().toLower();
    // Plain http is accepted only where is_loopback_host accepts the host; https is accepted for
    // any host.
    if (scheme == QLatin1String("http") && !is_loopback_host(url.host().toStdString())) {
        return fail("its address " + shown + " is plain http:// to another machine");
    }
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return fail("its address " + shown + " is neither https:// nor http://");
    }
    return url.toString(QUrl::FullyEncoded).toStdString();
}

// One timeout bounds both the connection and the whole transfer, and the body is capped at
// MAX_CONTRACT_BYTES.
Result<std::string> fetch_contract(const std::string& address, std::chrono::milliseconds timeout) {
    HttpOptions http;
    http.timeout = timeout;
    http.connect_timeout = timeout;
    http.max_body_bytes = MAX_CONTRACT_BYTES;
    http.redirect_rule = RedirectRule::HttpsOnly;  // the first address is checked; so is every one it leads to
    HttpSession session;
    HttpResponse response = session.get(address, http);
    // The size is tested on the body as well, so an oversized file is refused however the session
    // reports it. Size and timeout are checked before the general failures so that the reason
    // given is the specific one.
    if (response.error == HttpError::TooLarge || response.body.size() > MAX_CONTRACT_BYTES) {
        return fail("the file is larger than 256 KiB");
    }
    if (response.error == HttpError::Timeout) {
        return fail("the file did not arrive within " + std::to_string(timeout.count()) + " ms");
    }
    if (!response.transferred()) return fail("the file could not be fetched (" + response.error_text + ")");
    if (!response.ok()) return fail("the file could not be fetched (HTTP status " + std::to_string(response.status) + ")");
    return std::move(response.body);
}

// An empty kept signature means nothing is kept and never counts as a match, so an offer is
// skipped only when it equals a stored signature.
bool offer_already_kept(const ContractOffer& offer, const ContractFolder& folder) {
    const std::string kept = kept_signature(folder);
    return !kept.empty() && kept == compact_signature(offer.signature);
}

}  // namespace

bool contract_fetch_due(const ContractFolder& folder, std::chrono::seconds interval) {
    ContractState state = read_contract_state(folder);
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    // The check is not due only when a time is recorded, the clock has not gone back before it,
    // and less than the interval has passed. With interval 3600 and checked_at 1000, now 2000 is
    // not due and now 4600 is.
    if (state.checked_at > 0 && now >= state.checked_at && now - state.checked_at < interval.count()) return false;
    // The time is written before anything is fetched, so a fetch that fails or hangs still uses up
    // the interval.
    state.checked_at = now;
    write_contract_state(folder, state);
    return true;
}

ContractOutcome apply_contract_offer(const ContractOffer& offer, const ContractUpdateOptions& options) {
    if (options.public_key.empty()) return refused("there is no contract key (contract_key.pem, CONTRACT_PUBLIC_KEY)");
    const auto address = contract_address(offer, options.service_url);
    if (!address) return refused(address.error());
    const auto bytes = fetch_contract(*address, options.timeout);
    if (!bytes) return refused(bytes.error());
    // The version is read only from a file whose signature holds, so an older genuine file cannot
    // pass itself off as newer.
    if (const auto verified = verify_signature(options.public_key, *bytes, offer.signature); !verified) {
        return refused(verified.error());
    }
    ParsedContract parsed = parse_map_contract(*bytes);
    // A file with missing or unusable entries is refused here, although load_map_contract accepts
    // a local file with the same fault and uses the built-in values instead.
    if (parsed.fault != ParsedContract::Fault::None) return refused("the file is " + parsed.problem);
    const ContractInUse in_use = map_contract_in_use();
    // An equal version counts as not newer: with version 3 in use, an offer of 3 is refused and an
    // offer of 4 goes on.
    if (parsed.version <= in_use.version) {
        return refused("its version " + std::to_string(parsed.version) + " is not newer than the one in use");
    }
    if (parsed.version <= read_contract_state(options.folder).withdrawn_version) {
        return refused("its version " + std::to_string(parsed.version) + " was rolled back on this installation");
    }
    // The file is kept before it is installed, so a failure to store it leaves the contract in use
    // unchanged.
    if (const auto kept = keep_contract(options.folder, *bytes, offer.signature); !kept) {
        return refused("it cannot be kept (" + kept.error() + ")");
    }
    const ContractInUse taken{parsed.version, ContractSource::Update};
    set_map_contract(parsed.contract, taken);
    return {true, std::string(TAG) + "Page contract " + describe_contract(taken) + " is in use from the next search",
            LogLevel::Success};
}

std::optional<ContractOutcome> refresh_page_contract(ContractUpdateOptions options, const std::string& api_url,
                                                     std::chrono::seconds interval) {
    const UpdateChecker checker(api_url, options.timeout);
    // A refused address is a configuration mistake: said at every start, as the window says it.
    if (checker.address().status == UpdateAddress::Status::Refused) {
        return ContractOutcome{false, checker.address().reason, LogLevel::Warning};
    }
    if (checker.address().status != UpdateAddress::Status::Usable) return std::nullopt;
    // Asked is asked, answered or not: a silent service costs its time-out once an hour at most.
    if (!contract_fetch_due(options.folder, interval)) return std::nullopt;

    const auto started = std::chrono::steady_clock::now();
    const auto result = checker.check_for_updates();
    if (!result || !result->page_contract) return std::nullopt;
    // This is checked after contract_fetch_due has recorded the time, so a repeated offer still
    // uses up the interval.
    if (offer_already_kept(*result->page_contract, options.folder)) return std::nullopt;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The fetch gets whatever is left of options.timeout after the service check, and never less
    // than 1 ms. A 10000 ms timeout with a 2500 ms check leaves 7500 ms; a 12000 ms check leaves 1
    // ms.
    options.timeout = std::max(options.timeout - spent, std::chrono::milliseconds(1));
    // The contract address is resolved against the service that was actually asked, not against
    // the address in options.
    options.service_url = checker.api_url();
    return apply_contract_offer(*result->page_contract, options);
}

UpdateAnswerFn contract_offer_taker(LogCallback log, std::chrono::seconds interval) {
    return [log = std::move(log), interval](const UpdateCheckResult& result) {
        if (!result.page_contract) return;
        ContractUpdateOptions options;
        // The one already kept: nothing to fetch and nothing to say.
        if (offer_already_kept(*result.page_contract, options.folder)) return;
        // Another offer is fetched at most once an hour, by the window as by the console programs.
        if (!contract_fetch_due(options.folder, interval)) return;
        // A relative contract address is read against the default update address, resolved afresh
        // here, not against the checker that produced this answer.
        options.service_url = resolve_update_address(default_update_api_url()).url;
        const ContractOutcome outcome = apply_contract_offer(*result.page_contract, options);
        log(outcome.line, outcome.level);
    };
}

}  // namespace qx
