/*
 * Turns the update service's JSON answer into an UpdateCheckResult by comparing dotted version
 * numbers. UpdateChecker fixes its address once, at construction, then makes one blocking GET per
 * check; every failure writes one console line and yields nothing. check_for_updates_async
 * resolves the address on the caller's thread and runs the check on a thread of its own, kept in a
 * process-wide list. A newer version is posted to the context object's thread through a pointer
 * under a mutex, which the context's destruction clears. join_update_checks aborts the open
 * transfers and joins every thread in that list.
 */
#include "update/update_checker.h"

#include <QMetaObject>
#include <QObject>

#include <charconv>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/console.h"
#include "common/http_session.h"
#include "update/version.h"

namespace qx {
namespace {

// Prefix of every console line written by the blocking check.
constexpr const char* TAG = "[Update Check] ";
// The answer is a small JSON object; anything near this size is not the update service.
constexpr std::size_t MAX_ANSWER_BYTES = 1 << 20;

// Absent both when the member is missing and when it is not a JSON string, so a version sent as
// the number 2.44 yields nothing here.
std::optional<std::string> text_member(const nlohmann::json& answer, const char* name) {
    const auto it = answer.find(name);
    if (it == answer.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Relies on parse_version having stripped leading zeros, e.g. "43" against "5": lengths 2 and 1
// give 1, so 43 is the larger.
int compare_components(const std::string& a, const std::string& b) {
    // Digits without leading zeros: the longer is larger, equal lengths compare as text.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Equal lengths compare as text, which matches numeric order for digit strings: "43" against
    // "45" gives -1.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

// Example: " v02.430 " is trimmed, loses its "v" and becomes the components "2" and "430"; "2..4"
// fails on its empty component and "2.43-rc1" fails on '-'.
std::optional<std::vector<std::string>> parse_version(const std::string& text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    if (start < end && (text[start] == 'v' || text[start] == 'V')) ++start;
    if (start == end) return std::nullopt;

    std::vector<std::string> components;
    std::string current;
    // Running to i == end lets the last component be flushed like the others, without ever reading
    // text[end].
    for (std::size_t i = start; i <= end; ++i) {
        if (i == end || text[i] == '.') {
            if (current.empty()) return std::nullopt;
            const auto first = current.find_first_not_of('0');
            // A component made only of zeros, such as "000", is stored as "0" so that it compares
            // equal to "0".
            components.push_back(first == std::string::npos ? "0" : current.substr(first));
            current.clear();
        } else if (text[i] >= '0' && text[i] <= '9') {
            current += text[i];
        } else {
            return std::nullopt;
        }
    }
    return components;
}

// Both texts are parsed before any comparison, so an invalid text throws even when the other one
// is invalid as well.
int compare_versions(const std::string& a, const std::string& b) {
    const auto left = parse_version(a);
    if (!left) throw std::invalid_argument("invalid version: '" + a + "'");
    const auto right = parse_version(b);
    if (!right) throw std::invalid_argument("invalid version: '" + b + "'");
    const std::size_t count = std::max(left->size(), right->size());
    // The shorter list is padded with "0": "2.43.0" against "2.43" compares "0" with "0" in the
    // third place and returns 0.
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& x = i < left->size() ? (*left)[i] : std::string("0");
        const std::string& y = i < right->size() ? (*right)[i] : std::string("0");
        if (const int order = compare_components(x, y)) return order;
    }
    return 0;
}

// std::to_chars without a precision writes the shortest text that reads back as the same double:
// 48.5 gives "48.5", 0 gives "0".
std::string format_number(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // Falls back to std::to_string, which prints six decimals, if the buffer is too small.
    if (ec != std::errc()) return std::to_string(value);
    return std::string(buffer, end);
}

UpdateChecker::UpdateChecker() : UpdateChecker(default_update_api_url()) {}

// The address is resolved once, here, so every later check asks the same address or refuses in the
// same way.
UpdateChecker::UpdateChecker(std::string api_url, std::chrono::milliseconds timeout)
    : address_(resolve_update_address(api_url)), timeout_(timeout) {}

std::optional<UpdateCheckResult> UpdateChecker::check_for_updates() const {
    switch (address_.status) {
    case UpdateAddress::Status::NotConfigured:
        console_line(std::string(TAG) + "No update service address configured (UPDATE_API_URL)");
        return std::nullopt;
    // The refusal reason is already a whole line and is printed as it stands.
    case UpdateAddress::Status::Refused: console_line(address_.reason); return std::nullopt;
    case UpdateAddress::Status::Usable: break;
    }
    try {
        HttpSession session;
        HttpOptions options;
        // One timeout limits both connecting and the whole request.
        options.timeout = timeout_;
        options.connect_timeout = timeout_;
        options.max_body_bytes = MAX_ANSWER_BYTES;
        // A forged answer could announce a "critical update" of someone else's: redirects keep https.
        options.redirect_rule = RedirectRule::HttpsOnly;
        const HttpResponse response = session.get(address_.url, options);
        // Transport errors each get a line of their own; all the others are printed with the
        // session's error text.
        switch (response.error) {
            case HttpError::None: break;
            case HttpError::Timeout:
                console_line(std::string(TAG) + "Request timeout - server not reachable");
                return std::nullopt;
            case HttpError::Connection:
                console_line(std::string(TAG) + "Connection error - check internet connection");
                return std::nullopt;
            default:
                console_line(std::string(TAG) + "Request error: " + response.error_text);
                return std::nullopt;
        }
        // Any status of 400 or more counts as a failure, whatever the body holds.
        if (response.status >= 400) {
            console_line(std::string(TAG) + "Request error: HTTP status " + std::to_string(response.status));
            return std::nullopt;
        }

        nlohmann::json answer;
        // Only a parse error gets this line; other exceptions, such as the throw below for a
        // non-object, reach the outer catch and print as unexpected errors.
        try {
            answer = nlohmann::json::parse(response.body);
        } catch (const nlohmann::json::parse_error&) {
            console_line(std::string(TAG) + "Invalid JSON response from server");
            return std::nullopt;
        }
        if (!answer.is_object()) throw std::runtime_error("the answer is not a JSON object");

        const auto success = answer.find("success");
        // Only a boolean true counts as success; "success": 1 or a missing member fails. A
        // non-text error member is printed as its JSON, so {"code": 5} appears as that text.
        if (success == answer.end() || !success->is_boolean() || !success->get<bool>()) {
            const auto error = answer.find("error");
            std::string reason = "Unknown error";
            if (error != answer.end()) reason = error->is_string() ? error->get<std::string>() : error->dump();
            console_line(std::string(TAG) + "API returned error: " + reason);
            return std::nullopt;
        }

        const auto latest = text_member(answer, "version");
        if (!latest) throw std::runtime_error("the answer holds no version text");

        UpdateCheckResult result;
        result.current_version = get_version();
        result.latest_version = *latest;
        // Example: latest 2.44 against a running 2.43 gives 1, so an update is available; a
        // version that is not a dotted number throws and ends in the outer catch.
        result.update_available = compare_versions(*latest, result.current_version) > 0;
        result.download_url = text_member(answer, "download_url");
        result.changelog = text_member(answer, "changelog");
        result.build_date = text_member(answer, "build_date");
        const auto critical = answer.find("is_critical");
        // Anything but a boolean true, including a missing member, leaves the release
        // non-critical.
        result.is_critical = critical != answer.end() && critical->is_boolean() && critical->get<bool>();
        const auto size = answer.find("file_size_mb");
        // A missing or non-numeric size stays 0, which the window shows as "0 MB".
        if (size != answer.end() && size->is_number()) result.file_size_mb = size->get<double>();
        const auto contract = answer.find("page_contract");
        if (contract != answer.end() && contract->is_object()) {
            // A contract without url or signature keeps empty texts for them rather than dropping
            // the offer.
            result.page_contract = ContractOffer{text_member(*contract, "url").value_or(""),
                                                 text_member(*contract, "signature").value_or("")};
        }
        return result;
    } catch (const std::exception& error) {
        console_line(std::string(TAG) + "Unexpected error: " + error.what());
        return std::nullopt;
    }
}

// A failed check, an up-to-date result and a newer release each give their own message; only the
// last lists the details, using defaults for absent texts.
std::string UpdateChecker::get_version_info_message(const std::optional<UpdateCheckResult>& check_result) {
    if (!check_result) return "Could not check for updates. Please check your internet connection.";
    const UpdateCheckResult& result = *check_result;
    if (!result.update_available) {
        return "✅ You are using the latest version (" + result.current_version + ")";
    }
    std::string message = "🎉 New Version Available!\n\n";
    message += "Current Version: " + result.current_version + "\n";
    message += "Latest Version: " + result.latest_version + "\n";
    message += "Build Date: " + result.build_date.value_or("Unknown") + "\n";
    // format_number keeps the size short, e.g. 48.5 becomes "48.5 MB" rather than six decimals.
    message += "File Size: " + format_number(result.file_size_mb) + " MB\n\n";
    message += "What's New:\n" + result.changelog.value_or("") + "\n\n";
    if (result.is_critical) message += "⚠️ This is a CRITICAL update. Please update as soon as possible.\n\n";
    message += "Download: " + result.download_url.value_or("Unknown");
    return message;
}

std::optional<UpdateCheckResult> check_for_updates() { return UpdateChecker().check_for_updates(); }

namespace {

// The receiver of a background check's result. The receiver may be destroyed while the check runs
// (the main window closing at exit): its `destroyed` signal clears the pointer under the lock, and
// a post made before that is discarded with the object's other pending events.
struct ResultReceiver {
    std::mutex mutex;
    // Set to null by the context's destroyed signal; the check thread reads it only under the
    // mutex.
    QObject* context = nullptr;
};

// Every check thread started in this process, joined by join_update_checks() (and, as a last
// resort, when the program's statics go).
struct CheckThreads {
    std::mutex mutex;
    std::vector<std::thread> threads;
    // A function-local static is destroyed at program exit, so threads never joined explicitly are
    // still joined then.
    ~CheckThreads() { join(); }
    void join() {
        std::vector<std::thread> running;
        {
            std::lock_guard lock(mutex);
            // Swapping under the lock lets the joins happen without the mutex held; a check
            // started meanwhile goes into the new, empty list.
            running.swap(threads);
        }
        if (running.empty()) return;
        // Aborting first makes blocked requests return, so the joins below do not wait out a full
        // timeout.
        abort_all_transfers();
        for (auto& thread : running) thread.join();
    }
};

// Built on first use, so the list exists before any check thread is stored in it.
CheckThreads& check_threads() {
    static CheckThreads threads;
    return threads;
}

}  // namespace

void join_update_checks() { check_threads().join(); }

void check_for_updates_async(QObject* context, UpdateAvailableFn on_update_available, UpdateLogFn log,
                             std::string api_url, std::chrono::milliseconds timeout, UpdateAnswerFn on_answer) {
    // Said once, here, rather than as a failed check at every start.
    const UpdateAddress address = resolve_update_address(api_url);
    // An unconfigured address logs once, at once, and starts no thread.
    if (address.status == UpdateAddress::Status::NotConfigured) {
        log(std::string(TAG) + "No update service configured (UPDATE_API_URL)", LogLevel::Info);
        return;
    }
    if (address.status == UpdateAddress::Status::Refused) {
        log(address.reason, LogLevel::Warning);
        return;
    }
    // Shared by the destroyed connection and the thread, so it lives as long as either of them.
    auto receiver = std::make_shared<ResultReceiver>();
    receiver->context = context;
    if (context) {
        // The lambda has no context object, so it runs directly in the thread that destroys the
        // context, before that object is gone.
        QObject::connect(context, &QObject::destroyed, [receiver] {
            std::lock_guard lock(receiver->mutex);
            receiver->context = nullptr;
        });
    }
    // Whether a context was given is captured as a flag, so a null context selects the direct call
    // below.
    std::thread check([receiver, posted = context != nullptr, on_update_available = std::move(on_update_available),
                 log = std::move(log), api_url = address.url, timeout, on_answer = std::move(on_answer)] {
        try {
            const auto result = UpdateChecker(api_url, timeout).check_for_updates();
            // on_answer sees every successful answer, newer or not, before the decision below.
            if (result && on_answer) on_answer(*result);
            if (result && result->update_available) {
                if (posted) {
                    // Holding the lock across the check and the post keeps the context from being
                    // destroyed between the two.
                    std::lock_guard lock(receiver->mutex);
                    if (receiver->context) {
                        // With Qt::QueuedConnection the lambda runs later in the context's thread;
                        // it holds its own copy of the result, so nothing points into this
                        // thread's stack.
                        QMetaObject::invokeMethod(
                            receiver->context,
                            [on_update_available, log, result = *result] {
                                // An exception thrown by the receiver's callback is logged there
                                // instead of leaving the event loop.
                                try {
                                    on_update_available(result);
                                } catch (const std::exception& error) {
                                    log(std::string("[Update Check] Error: ") + error.what(), LogLevel::Warning);
                                }
                            },
                            Qt::QueuedConnection);
                    }
                } else {
                    // Without a context the callback runs on the check thread itself.
                    on_update_available(*result);
                }
            } else if (result) {
                log("[Update Check] Running latest version (" + result->current_version + ")", LogLevel::Info);
            } else {
                log("[Update Check] Could not check for updates", LogLevel::Warning);
            }
        } catch (const std::exception& error) {
            log(std::string("[Update Check] Error: ") + error.what(), LogLevel::Warning);
        } catch (...) {
            log("[Update Check] Error: unknown failure", LogLevel::Warning);
        }
    });
    // The thread is stored only after it has started; join_update_checks can then abort and join
    // it.
    std::lock_guard lock(check_threads().mutex);
    check_threads().threads.push_back(std::move(check));
}

}  // namespace qx
