// The task checkpoint as a crash, an older program or a hand edit may leave it: loaded, offered for
// a resume, resumed, and worked on as the run's workers do.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_support.h"
#include "run/local_run_queue.h"
#include "store/task_manager.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qx::fuzz::quiet_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = qx::fuzz::scratch_file("tasklist.json");
    qx::fuzz::write_file(file, data, size);
    auto tasks = std::make_shared<qx::TaskManager>(file);
    const auto run = qx::find_interrupted_run(*tasks);
    (void)tasks->get_progress_stats();
    (void)tasks->get_failed_tasks();
    (void)tasks->metadata();
    if (run) {
        (void)run->offer_text();
        const qx::RunSource source = qx::resume_run(tasks, *run, /*retry_failed=*/true);
        if (source.queue) {
            // Two workers take units as a run's workers do.
            for (int i = 0; i < 3; ++i) {
                const auto unit = source.queue->claim(i % 2 ? "W2" : "W1");
                if (!unit) break;
                if (i == 1) {
                    source.queue->fail(*unit, "W2", "timeout");
                } else {
                    source.queue->complete(*unit, "W1", 2);
                }
            }
            (void)source.queue->progress();
        }
    }
    if (const auto task = tasks->claim_next_task("W1")) {
        const auto id = task->value("task_id", std::int64_t{-1});
        (void)tasks->mark_task_completed(id, 3);
    }
    (void)tasks->reset_interrupted_tasks();
    (void)tasks->get_progress_stats();
    return 0;
}
