#include "update/update_checker.h"

namespace qx {

std::string default_update_api_url() { return {}; }

}  // namespace qx
