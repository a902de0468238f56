#include <shell/task_runtime.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace shell {

struct TaskRuntime::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    std::size_t workers = 0;
};

// Workers share ownership of the state, so a worker that outlives the runtime (a task still
// waiting on the network when the window closed) never touches freed memory.
void TaskRuntime::work(std::shared_ptr<State> const& state_ptr)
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

TaskRuntime::TaskRuntime(std::size_t workers)
    : m_state(std::make_shared<State>())
{
    if (workers == 0)
        workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    m_state->workers = workers;
    for (std::size_t i = 0; i < workers; ++i)
        std::thread([state = m_state] { work(state); }).detach();
}

TaskRuntime::~TaskRuntime()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->queue.clear();
    }
    m_state->wake.notify_all();
}

void TaskRuntime::spawn(std::function<void()> task)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->queue.push_back(std::move(task));
    }
    m_state->wake.notify_one();
}

std::size_t TaskRuntime::worker_count() const
{
    return m_state->workers;
}

}
