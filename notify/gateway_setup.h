#pragma once
// The settings dialog's gateway over the store's gateway documents and a one-off notifier.
#include <functional>
#include <memory>

#include "notify/whatsapp_manager.h"
#include "settings/gateway_settings.h"

namespace qx {

class GatewayDocuments;

// A short meaning of a send's answer in words ("The gateway refused the API key.").
GatewayTrial describe_send_result(const SendResult& result);

class StoreGatewaySetup : public GatewaySetup {
public:
    using Documents = std::function<std::unique_ptr<GatewayDocuments>()>;

    // `documents` makes a connection to the gateway documents for each operation (the configured
    // store by default); `options` are the test message's (time-outs, trusted certificates).
    explicit StoreGatewaySetup(Documents documents = {}, WhatsAppOptions options = {});

    Result<std::optional<GatewayFields>> load() override;
    bool shared() const override;
    std::optional<std::string> save(const GatewayFields& fields) override;
    GatewayTrial send_test(const GatewayFields& fields, const std::string& phone) override;

private:
    Documents documents_;
    WhatsAppOptions options_;
    bool shared_ = false;
};

}  // namespace qx
