/*
 * Callers append to m_queue under m_mutex, and the one thread moves a batch out, writes it with
 * the lock released and then runs the callbacks. Answers that arrive during a write gather for the
 * next batch. stop() turns new answers away, lets the thread drain the queue and joins it.
 */
#include "tracing/answer_recorder.h"

#include <algorithm>

namespace velmora::server {

AnswerRecorder::AnswerRecorder(Storage& storage) : m_storage(storage)
{
    m_thread = std::thread([this] { run(); });
}

AnswerRecorder::~AnswerRecorder() { stop(); }

void AnswerRecorder::record(Attempt attempt, SkillModel model, Done done)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_queue.push_back({std::move(attempt), std::move(model), std::move(done)});
            // Only the push that ends an empty queue needs a signal: the thread sleeps only on an
            // empty queue, and finds later entries when it comes back for its next batch.
            if (m_queue.size() == 1)
                m_wake.notify_one();
            return;
        }
    }
    // Runs on the caller's own thread, after m_mutex is released.
    done(Error::unavailable("the service is stopping"));
}

void AnswerRecorder::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && !m_thread.joinable())
            return;
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    // The thread leaves only with the queue empty; should it ever leave early, every caller still
    // hears back rather than waiting for an answer that never comes.
    std::vector<Pending> left;
    {
        std::lock_guard lock(m_mutex);
        left.swap(m_queue);
    }
    for (auto& pending : left)
        pending.done(Error::unavailable("the service is stopping"));
}

void AnswerRecorder::run()
{
    std::vector<Pending> batch;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return !m_queue.empty() || m_stopping; });
            // Checking the queue rather than m_stopping makes a stop wait until everything queued
            // is written.
            if (m_queue.empty())
                return;
            // Oldest first, and never more than one transaction's worth: the rest go next.
            auto taken = static_cast<std::ptrdiff_t>(std::min(m_queue.size(), kMaxAnswersPerCommit));
            batch.assign(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.begin() + taken));
            m_queue.erase(m_queue.begin(), m_queue.begin() + taken);
        }
        write(batch);
        batch.clear();
    }
}

void AnswerRecorder::write(std::vector<Pending>& batch)
{
    std::vector<AttemptUpdate> updates;
    updates.reserve(batch.size());
    for (const auto& pending : batch) {
        auto outcome = pending.attempt.correct ? AnswerOutcome::Correct : AnswerOutcome::Incorrect;
        // The closure refers to the model inside batch, which run() clears only after write()
        // returns.
        updates.push_back(
            {pending.attempt,
             [&model = pending.model, outcome, level = pending.attempt.level](std::optional<double> current) {
                 return model.update(current.value_or(model.prior()), outcome, level);
             }});
    }
    auto results = m_storage.record_attempts(updates);
    // Results pair with answers by position. If the transaction failed, every caller in the batch
    // gets the same error.
    for (std::size_t i = 0; i < batch.size(); ++i)
        batch[i].done(results ? std::move(results.value()[i]) : Result<double>(results.error()));
}

}
