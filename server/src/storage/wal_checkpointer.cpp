#include "storage/wal_checkpointer.h"

#include <sqlite3.h>

namespace velmora::server {

Result<std::unique_ptr<WalCheckpointer>> WalCheckpointer::start(sqlite3* writer, const std::filesystem::path& file)
{
    sqlite3* own = nullptr;
    if (sqlite3_open_v2(file.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::string message = own ? sqlite3_errmsg(own) : "out of memory";
        sqlite3_close(own);
        return Error::failure("cannot open database for checkpoints: " + message);
    }
    // A connection sees the log only once it has read the database; until then a checkpoint on it
    // finds nothing to copy.
    if (sqlite3_exec(own, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(own);
        sqlite3_close(own);
        return Error::failure("cannot open database for checkpoints: " + message);
    }
    return std::unique_ptr<WalCheckpointer>(new WalCheckpointer(writer, own));
}

WalCheckpointer::WalCheckpointer(sqlite3* writer, sqlite3* own) : m_writer(writer), m_own(own)
{
    m_thread = std::thread([this] { run(); });
    // Replaces SQLite's automatic checkpoint, which is a hook of this same kind.
    sqlite3_wal_hook(m_writer, on_commit, this);
}

WalCheckpointer::~WalCheckpointer()
{
    sqlite3_wal_autocheckpoint(m_writer, kPagesBeforeCheckpoint);
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
    sqlite3_close(m_own);
}

// Runs on the committing thread, inside the commit, with the writer's lock held: only signals,
// unless the log has run away.
int WalCheckpointer::on_commit(void* data, sqlite3* db, const char* schema, int pages)
{
    auto* self = static_cast<WalCheckpointer*>(data);
    if (pages >= kPagesBeforeInlineCheckpoint) {
        // While the thread's checkpoint runs, this one would find the checkpoint lock taken and
        // return at once, and on a slow disk the log would grow by every commit made meanwhile.
        // Waiting for it bounds the log: once it ends, this copies the rest with no writer beside.
        std::lock_guard checkpointing(self->m_checkpointing);
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (pages >= kPagesBeforeCheckpoint) {
        {
            std::lock_guard lock(self->m_mutex);
            self->m_due = true;
        }
        self->m_wake.notify_one();
    }
    return SQLITE_OK;
}

void WalCheckpointer::run()
{
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_due || m_stopping; });
            if (m_stopping)
                return;
            m_due = false;
        }
        // Passive: copies what is committed without waiting for, or holding up, any writer or
        // reader. Once it has caught up, the next write starts the log again from its beginning.
        std::lock_guard checkpointing(m_checkpointing);
        sqlite3_wal_checkpoint_v2(m_own, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
}

}
