#include <shell/task_runtime.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace shell {

struct TaskRuntime::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
};

void TaskRuntime::work(const std::shared_ptr<State>& state_ptr)
{
    auto& state = *state_ptr;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(state.mutex);
            state.wake.wait(lock, [&] { return state.stopping || !state.queue.empty(); });
            if (state.stopping)
                return;
            task = std::move(state.queue.front());
            state.queue.pop_front();
        }
        try {
            task();
        } catch (...) {
        }
    }
}

TaskRuntime::TaskRuntime(std::size_t workers) : m_state(std::make_shared<State>())
{
    if (workers == 0)
        workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    m_workers.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i)
        m_workers.emplace_back([state = m_state] { work(state); });
}

TaskRuntime::~TaskRuntime()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        dropped.swap(m_state->queue);
    }
    m_state->wake.notify_all();
    // Outside the lock: a dropped task's reply may call back into whoever spawns tasks.
    dropped.clear();
    for (auto& worker : m_workers) {
        // A task that ends the runtime from inside cannot wait for its own thread; that thread
        // returns as soon as the task does.
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else
            worker.join();
    }
}

void TaskRuntime::spawn(std::function<void()> task)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->queue.push_back(std::move(task));
    }
    m_state->wake.notify_one();
}

std::size_t TaskRuntime::worker_count() const { return m_workers.size(); }

}
