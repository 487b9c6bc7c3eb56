// ConsoleRedirector: tees to the replaced buffer at once and to the sink line by line, from any
// thread, and never lets a failing sink break printing.
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/console_redirector.h"

namespace {

struct Collected {
    std::mutex mutex;
    std::vector<std::string> chunks;
    std::string all() {
        std::lock_guard lock(mutex);
        std::string out;
        for (const auto& c : chunks) out += c;
        return out;
    }
};

TEST(ConsoleRedirector, TeesWholeLinesAndFlushedRests) {
    std::ostringstream real;
    Collected seen;
    std::ostream stream(real.rdbuf());
    auto* r = qx::ConsoleRedirector::install(stream, "stdout", [&](const std::string& t) { seen.chunks.push_back(t); });
    std::unique_ptr<qx::ConsoleRedirector> owner(r);

    stream << "[OK] one" << '\n';
    EXPECT_EQ(real.str(), "[OK] one\n");
    EXPECT_EQ(seen.chunks, std::vector<std::string>{"[OK] one\n"});

    stream << "partial";
    EXPECT_EQ(real.str(), "[OK] one\npartial");  // the real stream gets it at once
    EXPECT_EQ(seen.chunks.size(), 1u);
    stream << std::flush;
    EXPECT_EQ(seen.all(), "[OK] one\npartial");

    r->write("direct\n");
    r->flush();
    EXPECT_EQ(seen.all(), "[OK] one\npartialdirect\n");
    EXPECT_EQ(r->tag(), "stdout");

    stream.rdbuf(r->replaced());
    r->detach();
    stream << "after\n";
    EXPECT_EQ(real.str(), "[OK] one\npartialdirect\nafter\n");
    EXPECT_EQ(seen.all(), "[OK] one\npartialdirect\n");
}

TEST(ConsoleRedirector, LinesOfManyThreadsStayWhole) {
    std::ostringstream real;
    Collected seen;
    std::ostream stream(real.rdbuf());
    std::unique_ptr<qx::ConsoleRedirector> r(qx::ConsoleRedirector::install(stream, "stderr", [&](const std::string& t) {
        std::lock_guard lock(seen.mutex);
        seen.chunks.push_back(t);
    }));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string line = "[T" + std::to_string(t) + "] line " + std::to_string(i) + "\n";
                stream.write(line.data(), static_cast<std::streamsize>(line.size()));
            }
        });
    }
    for (auto& th : threads) th.join();
    const std::string all = seen.all();
    std::istringstream lines(all);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ASSERT_EQ(line.rfind("[T", 0), 0u) << line;
        ++count;
    }
    EXPECT_EQ(count, 800);
    EXPECT_EQ(real.str().size(), all.size());
}

TEST(ConsoleRedirector, AThrowingSinkNeverBreaksPrinting) {
    std::ostringstream real;
    std::ostream stream(real.rdbuf());
    std::unique_ptr<qx::ConsoleRedirector> r(qx::ConsoleRedirector::install(
        stream, "stdout", [](const std::string&) { throw std::runtime_error("console gone"); }));
    stream << "still printed\n";
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(real.str(), "still printed\n");
    stream.rdbuf(r->replaced());
}

}  // namespace
