#pragma once
// The WhatsApp gateway's documents in the application data: the gateway configuration
// (`whatsapp_api`, one active document) and the log of sent messages (`whatsapp_sent`). On a shared
// MongoDB they are the whole team's.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace qx {

class GatewayDocuments {
public:
    virtual ~GatewayDocuments() = default;

    virtual bool connect_quarrix() = 0;
    virtual void close() = 0;
    // True when the documents live on a server that other workstations share.
    virtual bool shared() const = 0;

    // The first document whose `is_active` is true; nothing when none is.
    virtual Result<std::optional<nlohmann::ordered_json>> find_active_gateway() = 0;
    // Writes `document` over the document readers take: when it is active, the first active document
    // (else the first of its `instance_name`); it is inserted only when there is none. Then removes
    // the other documents of its `instance_name` and, when it is active, marks every other active
    // document inactive. A failure never leaves the old gateway nor none where it was.
    virtual Status write_gateway(const nlohmann::ordered_json& document) = 0;
    // Inserts one log document (an `_id` is made when it has none).
    virtual Status insert_sent_message(const nlohmann::ordered_json& document) = 0;
};

}  // namespace qx
