#pragma once

#include "storage/storage.h"
#include "tracing/skill_model.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::server {

// Records answers and their new estimates with group commit: one thread writes whatever answers
// have queued up while the previous transaction committed, in one transaction, and tells each
// caller its result only once that transaction is durable. Under load a commit carries many
// answers; alone, an answer waits for no one. Safe to call from any thread.
class AnswerRecorder {
public:
    // The new estimate, or why it could not be stored. Called on the recorder's thread: keep it short.
    using Done = std::function<void(Result<double>)>;

    explicit AnswerRecorder(Storage& storage);
    ~AnswerRecorder();

    AnswerRecorder(const AnswerRecorder&) = delete;
    AnswerRecorder& operator=(const AnswerRecorder&) = delete;

    // Queues the answer; its estimate moves from the current one (the model's prior before the
    // first answer) by one tracing step at the answer's level.
    void record(Attempt attempt, SkillModel model, Done done);

    // Writes what is queued and answers each, then stops the thread; answers recorded later fail
    // at once with ErrorKind::Unavailable. Idempotent; not from a Done callback.
    void stop();

    // At most this many answers share one transaction, which bounds how long any one waits.
    static constexpr std::size_t kMaxAnswersPerCommit = 1024;

private:
    struct Pending {
        Attempt attempt;
        SkillModel model;
        Done done;
    };
    void run();
    void write(std::vector<Pending>& batch);

    Storage& m_storage;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Pending> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

}
