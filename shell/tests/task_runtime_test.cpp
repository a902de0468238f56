// The task runtime's workers: what runs, and that none of them outlives the runtime.

#include <shell/task_runtime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>

namespace {

// Stands for the per-thread state a library keeps and frees when its thread ends (the TLS
// library's is the one that matters at exit).
struct ThreadState {
    std::atomic<int>* freed;
    ~ThreadState() { ++*freed; }
};

TEST(TaskRuntime, RunsTasksOnItsWorkersAtOnce)
{
    shell::TaskRuntime tasks(3);
    EXPECT_EQ(tasks.worker_count(), 3u);
    // Three tasks that can only finish together: each waits for the other two.
    std::latch all_running(3);
    std::atomic<int> finished{0};
    std::latch done(3);
    for (int i = 0; i < 3; ++i)
        tasks.spawn([&] {
            all_running.arrive_and_wait();
            ++finished;
            done.count_down();
        });
    done.wait();
    EXPECT_EQ(finished, 3);
}

TEST(TaskRuntime, EndingItWaitsForRunningTasksAndTheirThreads)
{
    std::atomic<bool> finished{false};
    std::atomic<int> thread_states_freed{0};
    {
        shell::TaskRuntime tasks(2);
        std::latch both_started(2);
        for (int i = 0; i < 2; ++i)
            tasks.spawn([&] {
                thread_local ThreadState state{&thread_states_freed};
                (void)state;
                both_started.count_down();
                // Still busy while the runtime is being ended below.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                finished = true;
            });
        both_started.wait();
    }
    EXPECT_TRUE(finished) << "a running task was abandoned";
    EXPECT_EQ(thread_states_freed, 2) << "a worker thread was still alive after the runtime ended";
}

TEST(TaskRuntime, EndingItDropsQueuedTasks)
{
    std::atomic<int> ran{0};
    std::latch started(1);
    std::latch release(1);
    // Lets the busy worker go once the last queued task has been dropped, not run.
    struct ReleaseWhenDropped {
        std::latch* release;
        ~ReleaseWhenDropped() { release->count_down(); }
    };
    {
        shell::TaskRuntime tasks(1);
        tasks.spawn([&] {
            started.count_down();
            release.wait();
            ++ran;
        });
        started.wait();
        auto guard = std::make_shared<ReleaseWhenDropped>(&release);
        for (int i = 0; i < 5; ++i)
            tasks.spawn([&ran, guard] { ++ran; });
        guard.reset();
    }
    EXPECT_EQ(ran, 1) << "only the running task ends; queued ones are dropped";
}

}
