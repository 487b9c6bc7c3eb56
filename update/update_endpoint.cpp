#include <exception>

#include "common/console.h"
#include "store/secure_config.h"
#include "update/update_checker.h"

namespace qx {

std::string default_update_api_url() {
    // A deployment setting without a default: no address means the check is skipped.
    try {
        return get_config("UPDATE_API_URL");
    } catch (const std::exception& error) {
        console_line(std::string("[Update Check] Could not read the configuration: ") + error.what());
        return {};
    }
}

}  // namespace qx
