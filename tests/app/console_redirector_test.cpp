// ConsoleRedirector: tees to the replaced buffer and to the sink, each write unchanged and at once,
// from any thread, and never lets a failing sink break printing.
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

// Every write reaches the console as it is, when it is made: text without a line end (a prompt)
// does not wait for the next line break.
TEST(ConsoleRedirector, TeesEveryWriteUnchangedAndAtOnce) {
    std::ostringstream real;
    Collected seen;
    std::ostream stream(real.rdbuf());
    auto* r = qx::ConsoleRedirector::install(stream, "stdout", [&](const std::string& t) { seen.chunks.push_back(t); });
    std::unique_ptr<qx::ConsoleRedirector> owner(r);

    const std::vector<std::string> writes = {"[OK] one\n", "Il: ", "partial", "\ntwo\nthree", "\r\n", "\tx"};
    std::string so_far;
    for (const auto& text : writes) {
        stream << text;
        so_far += text;
        EXPECT_EQ(real.str(), so_far);  // the real stream gets it at once
        EXPECT_EQ(seen.all(), so_far) << "held back: " << text;
    }
    EXPECT_EQ(seen.chunks, writes);

    r->write("direct");
    EXPECT_EQ(seen.chunks.back(), "direct");
    r->flush();
    EXPECT_EQ(seen.chunks.size(), writes.size() + 1);  // nothing held back for a flush to deliver
    EXPECT_EQ(r->tag(), "stdout");

    stream.rdbuf(r->replaced());
    r->detach();
    stream << "after\n";
    EXPECT_EQ(real.str(), so_far + "direct" + "after\n");
    EXPECT_EQ(seen.all(), so_far + "direct");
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
