#pragma once
// quarrix-admin: the deployment tool. Each command registers itself from its own file:
//   static qx::admin::Command seed{"seed-reference", "loads the reference data", &run_seed};
#include <string>
#include <vector>

namespace qx::admin {

using Handler = int (*)(const std::vector<std::string>& args);

struct Command {
    Command(const char* name, const char* help, Handler handler);
};

}  // namespace qx::admin
