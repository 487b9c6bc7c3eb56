#include "store/store_factory.h"

#include "config/secure_config.h"
#include "store/embedded/embedded_store.h"
#include "store/mongodb/mongodb_manager.h"
#include "store/outbox.h"

namespace qx {

bool mongodb_configured() {
    try {
        return SecureConfig::is_named("MONGODB_URI") || SecureConfig::is_named("MONGODB_HOST");
    } catch (const std::exception&) {
        return true;  // an unreadable .env: the MongoDB backend reports it on connecting
    }
}

std::unique_ptr<Store> make_store() {
    if (mongodb_configured()) {
        auto mongodb = std::make_unique<MongoDBManager>();
        // Saves that cannot reach the server wait in the embedded file.
        mongodb->set_outbox(std::make_shared<Outbox>(EmbeddedSettings::from_config().path));
        return mongodb;
    }
    return std::make_unique<EmbeddedStore>();
}

}  // namespace qx
