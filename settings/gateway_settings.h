#pragma once
// The WhatsApp gateway as the settings dialog sets it up and tries it. The dialog sits below the
// store and the notifier, so it reaches them through this interface; notify/ implements it over the
// gateway document that `quarrix-admin set-gateway` writes.
#include <optional>
#include <string>

#include "common/result.h"

namespace qx {

struct GatewayFields {
    std::string evo_server;
    std::string instance_name;
    std::string api_key;
    // A plain http:// address of another machine sends the key readable over the network: saved
    // only when the operator confirmed it (a team's own gateway on its own network may lack TLS).
    bool allow_plain_http = false;
};

// What a test message came to, in words: the gateway's HTTP status (0 when it never answered) and
// a short meaning. Never the gateway's raw answer, which may echo the key.
struct GatewayTrial {
    bool sent = false;
    int status = 0;
    std::string meaning;      // in English
    std::string meaning_key;  // its translation key (empty: none)
};

class GatewaySetup {
public:
    virtual ~GatewaySetup() = default;

    // The active gateway; nothing when none is set up; fails when the store cannot be read.
    virtual Result<std::optional<GatewayFields>> load() = 0;
    // True when the gateway is the whole team's (a shared MongoDB).
    virtual bool shared() const = 0;
    // Checks the fields and stores them as the one active gateway; the reason when that failed.
    virtual std::optional<std::string> save(const GatewayFields& fields) = 0;
    // Sends one test message to `phone` through the gateway the fields name (saved or not).
    virtual GatewayTrial send_test(const GatewayFields& fields, const std::string& phone) = 0;
};

}  // namespace qx
