#pragma once
// Asks the update service which version is the latest and compares it with the running one.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/log_level.h"

class QObject;

namespace qx {

// A page contract the service offers (member `page_contract`: {"url": ..., "signature": ...}): the
// file's address and the base64 Ed25519 signature of its bytes. Empty texts where the offer had none.
struct ContractOffer {
    std::string url;
    std::string signature;
};

// What a successful check hands on. The three texts are absent when the service did not send them.
struct UpdateCheckResult {
    bool update_available = false;
    std::string current_version;
    std::string latest_version;
    std::optional<std::string> download_url;
    std::optional<std::string> changelog;
    bool is_critical = false;
    double file_size_mb = 0;
    std::optional<std::string> build_date;
    std::optional<ContractOffer> page_contract;
};

// A dotted release number ("2.43", "2.43.0", also with a leading "v") as its numeric components
// without leading zeros; nothing for any other text (pre-release marks included).
std::optional<std::vector<std::string>> parse_version(const std::string& text);

// Negative, zero or positive as `a` is older than, equal to or newer than `b`, component by
// component from the left, a missing trailing component counting as 0 (2.43 > 2.5, 2.43.0 == 2.43).
// Throws std::invalid_argument when either text is not a dotted release number.
int compare_versions(const std::string& a, const std::string& b);

// A number as the shortest text that reads back the same (0, 12.5, 15).
std::string format_number(double value);

// The update service's address: the deployment setting UPDATE_API_URL; empty when not configured.
std::string default_update_api_url();

// The address a check asks, made from what was configured. A host alone (no path, with or without
// a scheme; https when none) gets the path /admin/version_api.php; a whole address is kept. The
// answer steers a download, so plain http is refused unless the host is this machine (loopback).
struct UpdateAddress {
    enum class Status { NotConfigured, Usable, Refused };
    Status status = Status::NotConfigured;
    std::string url;     // Usable: the address to ask
    std::string reason;  // Refused: the console and log line that says why
};
UpdateAddress resolve_update_address(const std::string& configured);
// This machine by name or address: localhost, 127.0.0.0/8 or ::1.
bool is_loopback_host(const std::string& host);

class UpdateChecker {
public:
    static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{5000};

    UpdateChecker();  // the configured endpoint
    // `api_url` as resolve_update_address reads it.
    explicit UpdateChecker(std::string api_url, std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);

    // Nothing when the check failed; each failure has written one "[Update Check]" console line.
    // Without a configured address, or with a refused one, nothing is requested.
    std::optional<UpdateCheckResult> check_for_updates() const;

    static std::string get_version_info_message(const std::optional<UpdateCheckResult>& check_result);

    // The address asked (empty when none may be).
    const std::string& api_url() const { return address_.url; }
    const UpdateAddress& address() const { return address_; }
    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    UpdateAddress address_;
    std::chrono::milliseconds timeout_;
};

// One check against the configured endpoint.
std::optional<UpdateCheckResult> check_for_updates();

using UpdateLogFn = LogCallback;
using UpdateAvailableFn = std::function<void(const UpdateCheckResult& result)>;
using UpdateAnswerFn = std::function<void(const UpdateCheckResult& result)>;

// Runs one check on a thread of its own and returns at once; join_update_checks() ends them.
// Without a configured address it only logs, at once, "[Update Check] No update service configured
// (UPDATE_API_URL)" (INFO); a refused address logs its reason (WARNING); neither starts a thread.
// A newer version goes to `on_update_available`, posted to `context`'s thread (dropped when the
// context is gone; called on the check's thread when `context` is null). Otherwise `log` gets
// "[Update Check] Running latest version (…)" (INFO), "[Update Check] Could not check for updates"
// (WARNING) or "[Update Check] Error: …" (WARNING); `log` is called on the check's thread.
// The address is resolved on the calling thread. `on_answer`, when given, sees every successful
// answer first, on the check's thread (what else the answer offers, e.g. a page contract).
void check_for_updates_async(QObject* context, UpdateAvailableFn on_update_available, UpdateLogFn log,
                             std::string api_url = default_update_api_url(),
                             std::chrono::milliseconds timeout = UpdateChecker::DEFAULT_TIMEOUT,
                             UpdateAnswerFn on_answer = {});
// Quitting: aborts the transfers of the checks still running and joins their threads.
void join_update_checks();

}  // namespace qx
