// A process on a store file, for the tests of the file shared by several processes.
//
//   store_file_child window FILE COUNT [foreign-open-after]
//       What the window's process keeps on the file: the run's store, the history's, the gateway
//       panel's and the outbox, each connected on its own thread, each busy while the run saves
//       COUNT listings, one line per listing: "SAVED <phone>" when the store said saved, else
//       "NOT <phone> <message>". With a third number, after that many saves the process opens and
//       closes the file once by a plain descriptor, as a file dialog reading it would. "END" last;
//       then the process ends at once, as a killed one would.
//   store_file_child reader FILE SECONDS
//       Another program that opens the file (for writing, as quarrix-admin and the sqlite3 tool
//       do), reads it and closes it again and again.
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "store/embedded/embedded_store.h"
#include "store/outbox.h"

namespace {

using namespace std::chrono_literals;

qx::BusinessRecord listing(int i) {
    qx::BusinessRecord record;
    record.isim = "Listing " + std::to_string(i);
    record.telefon = "+90 532 " + std::to_string(1000000 + i);
    return record;
}

int window(const std::string& file, int count, int foreign_after) {
    qx::EmbeddedSettings settings;
    settings.path = file;
    qx::EmbeddedStore run(settings), history(settings), gateway(settings);
    qx::Outbox outbox(file);
    {
        // Connected together, as the window's start connects them.
        std::vector<std::thread> connecting;
        for (auto* store : {&run, &history, &gateway}) {
            connecting.emplace_back([store] { store->connect_quarrix(); });
        }
        connecting.emplace_back([&outbox] { outbox.size(); });
        for (auto& t : connecting) t.join();
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> busy;
    busy.emplace_back([&] {
        while (!done) {
            (void)history.read_operator_documents("companies", "operator", false,
                                                  [](nlohmann::ordered_json&&) { return true; });
            std::this_thread::sleep_for(3ms);
        }
    });
    busy.emplace_back([&] {
        for (int i = 0; !done; ++i) {
            (void)gateway.find_active_gateway();
            (void)gateway.write_gateway({{"is_active", true},
                                         {"instance_name", "quarrix"},
                                         {"evo_server", "http://127.0.0.1:9"},
                                         {"apicode", "key-" + std::to_string(i)}});
            std::this_thread::sleep_for(7ms);
        }
    });
    busy.emplace_back([&] {
        while (!done) {
            try {
                outbox.push(listing(-1), "operator", "terminal");
                if (const auto entry = outbox.front()) outbox.pop(entry->seq);
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    for (int i = 0; i < count; ++i) {
        if (i == foreign_after) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
        qx::BusinessRecord record = listing(i);
        const auto result = run.save_company(record, "operator", "terminal");
        if (result.success()) std::cout << "SAVED " << record.telefon << std::endl;
        else std::cout << "NOT " << record.telefon << " " << result.message << std::endl;
        std::this_thread::sleep_for(10ms);
    }
    done = true;
    for (auto& t : busy) t.join();
    std::cout << "END" << std::endl;
    // Ended as a killed or crashed window ends, without a last checkpoint of its own: what it
    // reported saved must be in the file all the same (synchronous=FULL).
    std::_Exit(0);
}

int reader(const std::string& file, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int reads = 0;
    while (std::chrono::steady_clock::now() < until) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            if (sqlite3_exec(db, "SELECT count(*) FROM companies", nullptr, nullptr, nullptr) == SQLITE_OK) ++reads;
        }
        sqlite3_close(db);
        std::this_thread::sleep_for(2ms);
    }
    std::cout << "READS " << reads << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "window") {
        return window(args[1], std::stoi(args[2]), args.size() > 3 ? std::stoi(args[3]) : -1);
    }
    if (args.size() == 3 && args[0] == "reader") return reader(args[1], std::stoi(args[2]));
    std::cerr << "usage: store_file_child window FILE COUNT [foreign-open-after] | reader FILE SECONDS\n";
    return 2;
}
