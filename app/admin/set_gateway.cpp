// quarrix-admin set-gateway: writes the WhatsApp gateway document into `whatsapp_api` of the
// application database (connection from the deployment configuration). The key is never printed.
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "app/admin/admin_command.h"
#include "common/console.h"
#include "common/net_address.h"
#include "notify/gateway_config.h"
#include "store/store_factory.h"

namespace {

int run_set_gateway(const std::vector<std::string>& args) {
    // The key sources are passed in as callbacks. The first reads all of stdin; the second looks a
    // name up in the environment.
    const auto parsed = qx::parse_gateway_arguments(
        args,
        []() -> std::optional<std::string> {
            std::string text(std::istreambuf_iterator<char>(std::cin), {});
            // Only bad() counts as failure: an empty stdin ends with eof and is returned as an
            // empty string.
            if (std::cin.bad()) return std::nullopt;
            return text;
        },
        [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        });
    if (!parsed.error.empty()) {
        std::cerr << "set-gateway: " << parsed.error << "\n"
                  << "usage: quarrix-admin set-gateway --server URL --instance NAME\n"
                  << "         [--api-key-file PATH | --api-key-stdin] [--inactive] [--allow-plain-http]\n"
                  << "       (without a key option the key is read from WHATSAPP_API_KEY)\n";
        return 2;
    }
    const auto& config = parsed.config;
    // Only a warning; the configuration is still written.
    if (qx::is_plain_http_to_other_machine(config.evo_server)) {
        qx::console_line("[WARNING] The gateway address is not HTTPS: the API key travels unencrypted");
    }
    const auto store = qx::make_store();
    const auto written = qx::write_gateway_config(*store, config);
    // Closed before the result is checked, so the store is closed on failure as well.
    store->close();
    if (!written) {
        qx::console_line("[ERROR] Gateway configuration not saved: " + written.error());
        return 1;
    }
    // Names the instance and server only; the API key is left out.
    qx::console_line("[OK] Gateway configuration saved: " + config.instance_name + " at " + config.evo_server +
                     (config.is_active ? " (active)" : " (inactive)"));
    return 0;
}

const qx::admin::Command set_gateway{"set-gateway", "writes the WhatsApp gateway document (whatsapp_api)",
                                     &run_set_gateway};

}  // namespace
