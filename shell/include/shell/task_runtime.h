#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace shell {

// A fixed pool of worker threads on which asynchronous commands run, several at once, in no defined
// order. The window's thread hands work over and never waits for it.
class TaskRuntime {
public:
    // `workers` 0 picks one per core, at least two, so one slow task never starves the others.
    explicit TaskRuntime(std::size_t workers = 0);
    // Drops the tasks still queued (their replies answer that none came) and waits for the running
    // ones, so that no worker outlives the runtime: a worker still running while the process exits
    // races the exit handlers, such as the TLS library's cleanup freeing what the worker's own
    // thread-exit cleanup frees too. A program that must not wait for a request in flight (the
    // window, once closed) ends the process without running destructors instead.
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Any thread. Exceptions escaping `task` are swallowed: a task owns its own error handling.
    void spawn(std::function<void()> task);

    std::size_t worker_count() const;

private:
    struct State;
    static void work(const std::shared_ptr<State>&);

    // Shared with the workers: one that had to be left running (see the destructor) never touches
    // freed memory.
    std::shared_ptr<State> m_state;
    std::vector<std::thread> m_workers;
};

}
