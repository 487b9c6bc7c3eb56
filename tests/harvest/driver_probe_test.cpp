// A program's version asked on a run's worker thread, as each worker's engine does when it starts
// its browser: the thread stays in ThreadSanitizer's view. What it wrote before is ordered before
// what the thread that joins it reads, and a thread started afterwards is still watched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "harvest/driver_manager.h"
#include "support/test_env.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

TEST(DriverProbe, AVersionAskedOnAWorkerThreadKeepsTheThreadInView) {
    test::TempDir dir;
    // A program of its own, so that no earlier answer is remembered and it really runs.
    const fs::path program = dir / "chromium";
    std::ofstream(program) << "#!/bin/sh\necho Chromium 156.0.8078.149 built on Debian\n";
    fs::permissions(program, fs::perms::owner_all);

    auto written = std::make_unique<long>(0);
    std::optional<std::string> line;
    std::thread worker([&] {
        *written = 1;
        line = ChromeDriverManager::version_of(program.string());
    });
    worker.join();
    // Under ThreadSanitizer a report here means the join no longer orders the worker's writes.
    EXPECT_EQ(*written, 1);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(ChromeDriverManager::parse_version(*line), "156.0.8078.149");

    std::thread later([&] { *written = 2; });
    later.join();
    EXPECT_EQ(*written, 2);
}

}  // namespace
}  // namespace qx
