// The sender thread of a run's messages: sends from many threads go out one at a time, each
// thread's in its order; a throwing send does not end it; quitting drops what is queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "notify/notification_sender.h"

namespace qx {
namespace {

using namespace std::chrono_literals;

// Four threads post fifty sends each. in_flight counts the sends running at the same moment, and
// most_at_once keeps the highest count seen.
TEST(NotificationSender, SendsFromManyThreadsOneAtATimeEachInItsOrder) {
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::pair<int, int>> sent;  // (thread, message): touched by the sender thread only
    std::atomic<int> in_flight{0};
    std::atomic<int> most_at_once{0};
    NotificationSender sender;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int m = 0; m < kEach; ++m) {
                sender.post([&, t, m] {
                    const int now = ++in_flight;
                    if (now > most_at_once) most_at_once = now;
                    sent.emplace_back(t, m);
                    --in_flight;
                });
            }
        });
    }
    for (auto& poster : posters) poster.join();
    // Waits until every posted send has run before the results are read.
    sender.wait_idle();

    ASSERT_EQ(sent.size(), static_cast<std::size_t>(kThreads * kEach));
    // A maximum of 1 means no two sends ever overlapped.
    EXPECT_EQ(most_at_once, 1);
    // next holds each thread's next expected message number. Each thread's messages must arrive as
    // 0, 1, …, 49, while the interleaving between threads is free.
    std::map<int, int> next;
    for (const auto& [thread, message] : sent) {
        EXPECT_EQ(message, next[thread]) << "thread " << thread;
        next[thread] = message + 1;
    }
}

// The throwing send sits between two good ones; the third still runs, so the exception is caught
// inside the sender thread.
TEST(NotificationSender, AThrowingSendDoesNotEndTheSender) {
    std::vector<int> sent;
    NotificationSender sender;
    sender.post([&] { sent.push_back(1); });
    sender.post([] { throw std::runtime_error("gateway said no"); });
    sender.post([&] { sent.push_back(3); });
    sender.wait_idle();
    EXPECT_EQ(sent, (std::vector<int>{1, 3}));
}

// The first send sleeps 200 ms while five more wait behind it. The loop makes sure that send has
// begun, so the destructor runs with one send in hand. Destruction must return well within 3 s,
// and none of the five queued sends may run.
TEST(NotificationSender, QuittingEndsAfterTheSendInHandAndDropsTheQueue) {
    std::atomic<bool> started{false};
    std::atomic<int> later{0};
    auto sender = std::make_unique<NotificationSender>();
    sender->post([&] {
        started = true;
        std::this_thread::sleep_for(200ms);
    });
    for (int i = 0; i < 5; ++i) sender->post([&] { ++later; });
    while (!started) std::this_thread::sleep_for(1ms);
    const auto begin = std::chrono::steady_clock::now();
    sender.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
    EXPECT_EQ(later, 0);
}

}  // namespace
}  // namespace qx
