#pragma once
// The gateway document of `whatsapp_api`, as the deployment tool writes it:
//   {is_active, instance_name, evo_server, apicode}
// `quarrix-admin set-gateway` makes the written document the only active one, so the notifier's
// "first active document" is never a matter of the database's natural order.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace qx {

class GatewayDocuments;

struct GatewayConfig {
    std::string evo_server;     // scheme, host and optional port; no trailing "/"
    std::string instance_name;  // the last segment of the request path
    std::string apicode;        // sent only in the `apikey` header
    bool is_active = true;
};

// Why a plain http:// address of another machine is refused unless confirmed (`--allow-plain-http`
// for set-gateway, a question in the settings dialog); nothing for any other address.
std::optional<std::string> plain_http_refusal(const GatewayConfig& config, bool confirmed);

// Trims, drops trailing slashes from the server address and checks the parts: an http or https
// address with a host, a non-empty instance name, a non-empty key without line breaks.
// Answers the reason when something is wrong (never quoting the key).
std::optional<std::string> normalise_gateway_config(GatewayConfig& config);

// Removes the documents of the same instance name, marks every other active document inactive
// (only when the new one is active) and inserts the new document.
Status write_gateway_config(GatewayDocuments& manager, const GatewayConfig& config);

// Arguments of `set-gateway`:
//   --server URL --instance NAME [--api-key-file PATH | --api-key-stdin] [--inactive] [--allow-plain-http]
// Without a key option the key comes from the environment variable WHATSAPP_API_KEY. A key on the
// command line itself is refused: it would show in the process list and the shell history.
struct GatewayArguments {
    GatewayConfig config;
    bool allow_plain_http = false;
    std::string error;  // empty when the arguments are usable
};
GatewayArguments parse_gateway_arguments(const std::vector<std::string>& args,
                                         const std::function<std::optional<std::string>()>& read_stdin,
                                         const std::function<std::optional<std::string>(const char*)>& getenv);

}  // namespace qx
