/*
 * Turns `set-gateway` arguments into a checked GatewayConfig and writes a config as a gateway
 * document. parse_gateway_arguments reads the options and takes the key from one source: a file,
 * standard input through read_stdin, or WHATSAPP_API_KEY through getenv. It then runs
 * normalise_gateway_config and then plain_http_refusal, and the first problem found becomes
 * GatewayArguments::error. Error texts never quote the key and name an unknown argument only by
 * its position. write_gateway_config builds the document with its members in a fixed order and
 * hands it to GatewayDocuments::write_gateway.
 */
#include "notify/gateway_config.h"

#include <fstream>
#include <sstream>

#include "common/net_address.h"
#include "common/text.h"
#include "store/gateway_documents.h"

namespace qx {
namespace {

using ordered_json = nlohmann::ordered_json;

// Either a carriage return or a newline counts; after trimming, only breaks inside a value can
// remain.
bool has_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Errors name an argument by its position: a mistyped key must not reach the terminal or a log.
std::string argument_at(std::size_t index) { return "argument " + std::to_string(index + 1); }

}  // namespace

std::optional<std::string> normalise_gateway_config(GatewayConfig& config) {
    config.evo_server = trim(config.evo_server);
    config.instance_name = trim(config.instance_name);
    // A key read from a file or a pipe usually ends with a line break.
    config.apicode = trim(config.apicode);
    while (!config.evo_server.empty() && config.evo_server.back() == '/') config.evo_server.pop_back();

    std::string rest;
    // rfind at position 0 is a prefix test, and the scheme is matched case-sensitively.
    if (config.evo_server.rfind("http://", 0) == 0) {
        rest = config.evo_server.substr(7);
    } else if (config.evo_server.rfind("https://", 0) == 0) {
        rest = config.evo_server.substr(8);
    } else {
        return "the server address must begin with http:// or https://";
    }
    // An empty rest, a path straight after the scheme or any whitespace counts as no host; the
    // host is not checked any further.
    if (rest.empty() || rest.front() == '/' || rest.find_first_of(" \t\r\n") != std::string::npos) {
        return "the server address has no host";
    }
    // The checks run in this order and only the first problem is answered.
    if (config.instance_name.empty()) return "the instance name is empty";
    if (has_line_break(config.instance_name)) return "the instance name holds a line break";
    if (config.apicode.empty()) return "the API key is empty";
    if (has_line_break(config.apicode)) return "the API key holds a line break";
    return std::nullopt;
}

std::optional<std::string> plain_http_refusal(const GatewayConfig& config, bool confirmed) {
    // A confirmation skips the address check entirely; is_plain_http_to_other_machine decides
    // which addresses need one.
    if (confirmed || !is_plain_http_to_other_machine(config.evo_server)) return std::nullopt;
    return "the server address is plain http:// to another machine, so the API key would cross the network "
           "unencrypted; use https://, or confirm that the gateway's network is trusted";
}

Status write_gateway_config(GatewayDocuments& manager, const GatewayConfig& config) {
    // ordered_json keeps this member order in the written document.
    const ordered_json document{{"is_active", config.is_active},
                                {"instance_name", config.instance_name},
                                {"evo_server", config.evo_server},
                                {"apicode", config.apicode}};
    return manager.write_gateway(document);
}

GatewayArguments parse_gateway_arguments(const std::vector<std::string>& args,
                                         const std::function<std::optional<std::string>()>& read_stdin,
                                         const std::function<std::optional<std::string>(const char*)>& getenv) {
    GatewayArguments out;
    std::optional<std::string> key_file;
    std::size_t key_file_index = 0;
    bool key_stdin = false;
    bool have_server = false, have_instance = false;
    // A repeated option overwrites the earlier value, and the first error returns at once with the
    // rest unread.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The next argument is taken as the value even when it is another option; a last option
        // with nothing after it sets the error.
        auto value = [&](std::string& target) {
            if (i + 1 >= args.size()) {
                out.error = arg + " needs a value";
                return false;
            }
            target = args[++i];
            return true;
        };
        if (arg == "--server") {
            if (!value(out.config.evo_server)) return out;
            have_server = true;
        } else if (arg == "--instance") {
            if (!value(out.config.instance_name)) return out;
            have_instance = true;
        } else if (arg == "--api-key-file") {
            std::string path;
            if (!value(path)) return out;
            key_file = path;
            // value() has already moved i to the path, so a read error names the path's position,
            // not the option's.
            key_file_index = i;
        } else if (arg == "--api-key-stdin") {
            key_stdin = true;
        } else if (arg == "--inactive") {
            out.config.is_active = false;
        } else if (arg == "--allow-plain-http") {
            out.allow_plain_http = true;
        } else if (arg == "--api-key" || arg.rfind("--api-key=", 0) == 0 || arg == "--apicode") {
            out.error = "give the API key with --api-key-file, --api-key-stdin or WHATSAPP_API_KEY, "
                        "not on the command line";
            return out;
        } else {
            out.error = "unknown " + argument_at(i);
            return out;
        }
    }
    if (!have_server) {
        out.error = "--server is required";
        return out;
    }
    if (!have_instance) {
        out.error = "--instance is required";
        return out;
    }
    // Both key options at once are refused; with neither, the environment variable is used.
    if (key_file && key_stdin) {
        out.error = "give the API key one way only";
        return out;
    }
    if (key_file) {
        // The file is read whole, so a trailing line break stays in the key until
        // normalise_gateway_config trims it.
        std::ifstream in(*key_file, std::ios::binary);
        if (!in) {
            out.error = "cannot read the API key file (" + argument_at(key_file_index) + ")";
            return out;
        }
        std::stringstream buffer;
        buffer << in.rdbuf();
        out.config.apicode = buffer.str();
    } else if (key_stdin) {
        // A missing read_stdin callback counts as a failed read.
        const auto text = read_stdin ? read_stdin() : std::nullopt;
        if (!text) {
            out.error = "cannot read the API key from standard input";
            return out;
        }
        out.config.apicode = *text;
    } else {
        const auto text = getenv ? getenv("WHATSAPP_API_KEY") : std::nullopt;
        // An unset variable and an empty one are treated alike.
        if (!text || text->empty()) {
            out.error = "no API key: use --api-key-file, --api-key-stdin or WHATSAPP_API_KEY";
            return out;
        }
        out.config.apicode = *text;
    }
    // Normalising first means the plain-http check sees the trimmed address without trailing
    // slashes.
    if (auto problem = normalise_gateway_config(out.config)) {
        out.error = *problem;
    } else if (auto refusal = plain_http_refusal(out.config, out.allow_plain_http)) {
        // The option name is appended so the operator knows how to confirm.
        out.error = *refusal + " (--allow-plain-http)";
    }
    return out;
}

}  // namespace qx
