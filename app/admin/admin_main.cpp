// Entry point of quarrix-admin: dispatches to the registered commands.
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/admin/admin_command.h"
#include "common/program_start.h"

namespace qx::admin {
namespace {

struct Entry {
    std::string help;
    Handler handler;
};

// A function-local static is built on first use, so command objects in other files can register
// during static initialization whatever order those files start in.
std::map<std::string, Entry>& registry() {
    static std::map<std::string, Entry> commands;
    return commands;
}

}  // namespace

// Registering a name a second time replaces the earlier help text and handler.
Command::Command(const char* name, const char* help, Handler handler) { registry()[name] = {help, handler}; }

}  // namespace qx::admin

int main(int argc, char** argv) {
    auto& commands = qx::admin::registry();
    std::ostringstream usage;
    usage << "usage: quarrix-admin [--workdir DIR] <command> [arguments]\n\ncommands:\n";
    // The map keeps names sorted, so the usage text lists commands alphabetically.
    for (const auto& [name, entry] : commands) usage << "  " << name << "  " << entry.help << "\n";

    // The shared options stand before the command; what follows the command is its own.
    int lead = 1;
    while (lead < argc && argv[lead][0] == '-') lead += std::string(argv[lead]) == "--workdir" ? 2 : 1;
    // A trailing "--workdir" with no value moves lead to argc + 1; the clamp keeps the copy below
    // inside argv.
    lead = std::min(lead, argc);
    // Only the leading options, null-terminated, go to start_program; the command's own arguments
    // never reach it.
    std::vector<char*> lead_args(argv, argv + lead);
    lead_args.push_back(nullptr);
    int lead_count = lead;
    const auto start = qx::start_program(lead_count, lead_args.data(), "quarrix-admin", usage.str().c_str());
    if (start.exit_status) return *start.exit_status;
    if (lead_count > 1 || lead >= argc || !commands.count(argv[lead])) {
        std::cerr << usage.str();
        return 2;
    }
    // For "--workdir D seed-reference --replace", lead is 3 and the handler gets just
    // {"--replace"}.
    return commands.at(argv[lead]).handler(std::vector<std::string>(argv + lead + 1, argv + argc));
}
