// Entry point of quarrix-admin: dispatches to the registered commands.
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "app/admin/admin_command.h"

namespace qx::admin {
namespace {

struct Entry {
    std::string help;
    Handler handler;
};

std::map<std::string, Entry>& registry() {
    static std::map<std::string, Entry> commands;
    return commands;
}

}  // namespace

Command::Command(const char* name, const char* help, Handler handler) { registry()[name] = {help, handler}; }

}  // namespace qx::admin

int main(int argc, char** argv) {
    auto& commands = qx::admin::registry();
    if (argc < 2 || !commands.count(argv[1])) {
        std::cerr << "usage: quarrix-admin <command> [arguments]\n\ncommands:\n";
        for (const auto& [name, entry] : commands) std::cerr << "  " << name << "  " << entry.help << "\n";
        return 2;
    }
    return commands.at(argv[1]).handler(std::vector<std::string>(argv + 2, argv + argc));
}
