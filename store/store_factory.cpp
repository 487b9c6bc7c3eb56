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
        // Saves that cannot reach the server wait in the embedded file, in the one outbox of this
        // process that every MongoDB store object on the file delivers through and counts in.
        mongodb->set_outbox(Outbox::of_file(EmbeddedSettings::from_config().path));
        return mongodb;
    }
    return std::make_unique<EmbeddedStore>();
}

}  // namespace qx
