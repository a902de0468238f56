#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace shell {

// A fixed pool of worker threads on which asynchronous commands run detached, several at once, in
// no defined order. The window's thread hands work over and never waits for it.
class TaskRuntime {
public:
    // `workers` 0 picks one per core, at least two, so one slow task never starves the others.
    explicit TaskRuntime(std::size_t workers = 0);
    // Abandons queued and running tasks: the workers are detached, not joined, so that closing the
    // window never waits for a request still in flight.
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Any thread. Exceptions escaping `task` are swallowed: a task owns its own error handling.
    void spawn(std::function<void()> task);

    std::size_t worker_count() const;

private:
    struct State;
    static void work(std::shared_ptr<State> const&);

    std::shared_ptr<State> m_state;
};

}
