#pragma once
// Which store this deployment uses: MongoDB when the configuration names a server, else the
// embedded file. The one place that knows both backends.
#include <memory>

#include "store/store.h"

namespace qx {

// True when the deployment names a MongoDB server (MONGODB_URI or MONGODB_HOST, through get_config).
bool mongodb_configured();
// The configured backend: MongoDB when mongodb_configured(), else the embedded file. Connects nothing.
std::unique_ptr<Store> make_store();

}  // namespace qx
