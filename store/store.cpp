/*
 * Chooses the store backend from the configuration, and turns instants into local wall-clock
 * milliseconds, the form in which records keep created_at.
 */
#include "store/store.h"

#include <ctime>

#include "store/embedded/embedded_store.h"
#include "store/mongodb/mongodb_manager.h"
#include "store/outbox.h"
#include "store/secure_config.h"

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

std::int64_t local_wall_clock_ms(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch());
    // Truncation toward zero splits -1500 ms into -1 s and -500 ms; the step below turns that into
    // -2 s and +500 ms.
    auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
    auto millis = since_epoch - seconds;
    if (millis.count() < 0) {  // before 1970: keep the fraction positive
        seconds -= std::chrono::seconds(1);
        millis += std::chrono::seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&t, &local);
    // timegm reads the local fields as if they were UTC, so the result is the instant shifted by
    // the local offset: at UTC+3, 00:00:00.500 UTC gives 10800500.
    return static_cast<std::int64_t>(timegm(&local)) * 1000 + millis.count();
}

std::int64_t local_wall_clock_ms() { return local_wall_clock_ms(std::chrono::system_clock::now()); }
}  // namespace qx
