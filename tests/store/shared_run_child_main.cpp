// One workstation of a shared run in a process of its own, for the test that kills one.
//
//   store_shared_run_child <database> <run code> <installation id> <unit ms> <units before hanging>
//
// The login comes from MONGODB_HOST, MONGODB_PORT, MONGODB_USERNAME and MONGODB_PASSWORD. Claims
// units until the run has none left, holding each under a lease for <unit ms>, and prints
// "CLAIM i", "DONE i". After the given number of units (-1: never) it claims one more, prints
// "HANG i" and keeps renewing its lease until it is killed. Waits for units held by others
// while any are in progress (claim_or_wait), since a dead holder's unit comes back when its lease
// runs out.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "store/lease_keeper.h"
#include "store/mongodb/shared_run_queue.h"

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: store_shared_run_child <database> <code> <installation> <unit ms> <hang after>\n";
        return 2;
    }
    qx::ConnectionSettings settings;
    settings.host = env("MONGODB_HOST");
    settings.port = env("MONGODB_PORT");
    settings.username = env("MONGODB_USERNAME");
    settings.password = env("MONGODB_PASSWORD");
    settings.quarrix_db = argv[1];
    const auto unit_time = std::chrono::milliseconds(std::atoi(argv[4]));
    const int hang_after = std::atoi(argv[5]);

    qx::MongoDBManager manager(settings);
    const auto db = manager.quarrix_database();
    if (!db) return 3;
    try {
        const auto queue = qx::SharedRunQueue::join(*db, argv[2], "operator-1", argv[3]);
        const auto period = qx::LeaseKeeper::period_for(queue->lease());
        int done = 0;
        for (;;) {
            const auto unit = qx::claim_or_wait(*queue, "w", period);
            if (!unit) return 0;
            qx::LeaseKeeper keeper(*queue, *unit, "w", period);
            if (done == hang_after) {
                std::cout << "HANG " << unit->index << std::endl;
                for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            std::cout << "CLAIM " << unit->index << std::endl;
            std::this_thread::sleep_for(unit_time);
            keeper.stop();
            if (queue->try_complete(*unit, "w", unit->index) == qx::SharedRunQueue::Outcome::Done) {
                std::cout << "DONE " << unit->index << std::endl;
            }
            ++done;
        }
    } catch (const qx::SharedRunError& e) {
        std::cerr << e.what() << "\n";
        return 4;
    }
}
