/*
 * Backs the settings dialog's gateway tab. It loads and saves the active gateway's fields through
 * store connections, and sends a one-off test message whose outcome becomes a short explanation
 * plus a translation key. Each operation calls the documents factory afresh, connects, does its
 * work and closes that connection, so no connection outlives a call. describe_send_result turns a
 * send's (sent, answer) pair into a GatewayTrial: first by success, then by the answer's integer
 * status_code through meaning_of_status, otherwise as unreachable.
 */
#include "notify/gateway_setup.h"

#include "common/json_file.h"
#include "notify/gateway_config.h"
#include "store/store_factory.h"

namespace qx {
namespace {

constexpr const char* TEST_MESSAGE = "Quarrix: test message from the settings. The WhatsApp gateway works.";

struct Meaning {
    const char* key;
    const char* english;
};

// The checks run in order, so the ranges never overlap: 401/403 is the key, 404 the instance,
// 400/422 the number, 429 busy, 500 and up the server, 300–399 a redirect. Anything else, such as
// 418, falls through to the generic refusal.
Meaning meaning_of_status(int status) {
    if (status == 401 || status == 403) return {"settings.gateway_answer_key", "The gateway refused the API key."};
    if (status == 404) return {"settings.gateway_answer_instance", "The gateway does not know this instance."};
    if (status == 400 || status == 422) {
        return {"settings.gateway_answer_number", "The gateway refused the message (is the number on WhatsApp?)."};
    }
    if (status == 429) return {"settings.gateway_answer_busy", "The gateway is busy; try again later."};
    if (status >= 500) return {"settings.gateway_answer_server", "The gateway had a problem of its own; try again later."};
    if (status >= 300 && status < 400) {
        return {"settings.gateway_answer_elsewhere", "The gateway sent the request elsewhere; check the address."};
    }
    return {"settings.gateway_answer_refused", "The gateway refused the message."};
}

void set_meaning(GatewayTrial& trial, const Meaning& meaning) {
    trial.meaning = meaning.english;
    trial.meaning_key = meaning.key;
}

}  // namespace

GatewayTrial describe_send_result(const SendResult& result) {
    GatewayTrial trial;
    trial.sent = result.first;
    if (trial.sent) {
        set_meaning(trial, {"settings.gateway_answer_accepted", "The gateway accepted the message."});
        return trial;
    }
    // A missing or non-integer status_code is taken to mean no HTTP answer came back. The trial
    // then keeps its default status and is described as unreachable.
    const auto status = result.second.find("status_code");
    if (status != result.second.end() && status->is_number_integer()) {
        trial.status = status->get<int>();
        set_meaning(trial, meaning_of_status(trial.status));
    } else {
        set_meaning(trial, {"settings.gateway_answer_unreachable",
                            "The gateway could not be reached or did not answer in time."});
    }
    return trial;
}

// An empty factory falls back to one built on make_store, wrapped so that each call owns its
// store. The constructor opens one connection just to read shared() and caches the result in
// shared_.
StoreGatewaySetup::StoreGatewaySetup(Documents documents, WhatsAppOptions options)
    : documents_(documents ? std::move(documents) : Documents([] { return std::unique_ptr<GatewayDocuments>(make_store()); })),
      options_(std::move(options)) {
    // Forced off whatever the caller passed; send_test then hands the typed fields to the notifier
    // through use_api_config.
    options_.load_config_now = false;
    shared_ = documents_()->shared();
}

Result<std::optional<GatewayFields>> StoreGatewaySetup::load() {
    const auto documents = documents_();
    // If connect fails, the result is an error and no close is called. After a successful connect,
    // the connection is closed before the read result is checked, so it is closed whether the read
    // worked or not.
    if (!documents->connect_quarrix()) return fail("Database connection failed");
    const auto found = documents->find_active_gateway();
    documents->close();
    if (!found) return fail(found.error());
    if (!found->has_value()) return std::optional<GatewayFields>();
    const auto& document = **found;
    return std::optional<GatewayFields>(GatewayFields{text_member(document, "evo_server"),
                                                      text_member(document, "instance_name"),
                                                      text_member(document, "apicode")});
}

bool StoreGatewaySetup::shared() const { return shared_; }

std::optional<std::string> StoreGatewaySetup::save(const GatewayFields& fields) {
    GatewayConfig config{fields.evo_server, fields.instance_name, fields.api_key, true};
    // Normalising runs before the plain-http check, so that check sees the normalised config.
    // Either one returns its message as the save's error, and nothing is written.
    if (auto problem = normalise_gateway_config(config)) return problem;
    if (auto refusal = plain_http_refusal(config, fields.allow_plain_http)) return refusal;
    const auto documents = documents_();
    // A failed connect becomes the same kind of error status as a failed write. close then runs in
    // both cases before the error is returned.
    const Status written =
        documents->connect_quarrix() ? write_gateway_config(*documents, config) : fail("Database connection failed");
    documents->close();
    if (!written) return written.error();
    return std::nullopt;
}

GatewayTrial StoreGatewaySetup::send_test(const GatewayFields& fields, const std::string& phone) {
    GatewayConfig config{fields.evo_server, fields.instance_name, fields.api_key, true};
    // Problems caught before any network traffic: a config problem carries an empty meaning key,
    // while a short number carries its own key.
    if (auto problem = normalise_gateway_config(config)) return GatewayTrial{false, 0, "Not sent: " + *problem + ".", {}};
    // The 10-character minimum is counted on format_phone_number's result, not on the text as
    // typed.
    if (WhatsAppManager::format_phone_number(phone).size() < 10) {
        return GatewayTrial{false, 0, "Not sent: the recipient's number is too short.",
                            "settings.gateway_answer_short_number"};
    }
    // A fresh notifier on a fresh documents connection for each test. Its result is described
    // before close runs.
    WhatsAppManager manager(documents_(), std::nullopt, options_);
    manager.use_api_config(config.instance_name, config.evo_server, config.apicode);
    const GatewayTrial trial = describe_send_result(manager.send_message(phone, TEST_MESSAGE));
    manager.close();
    return trial;
}

}  // namespace qx
