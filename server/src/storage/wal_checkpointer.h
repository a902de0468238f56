#pragma once

#include "core/result.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

namespace velmora::server {

// Copies a WAL database's log back into the database file on a thread and connection of its own.
// SQLite's own automatic checkpoint runs inside the commit that fills the log and syncs the
// database file there: every request waiting on that commit waited for the disk as well. Here the
// commit only signals, and the copying and syncing happen beside the commits.
//
// The log starts again from its beginning only when a transaction begins with all of it copied,
// which a checkpoint running beside a steady stream of commits never quite achieves. So once the
// log has grown to a few times its usual size, the committing connection checkpoints itself: by
// then it has little left to copy, and the log stays bounded.
class WalCheckpointer {
public:
    // The log's size, in pages, at which a checkpoint starts: SQLite's own default.
    static constexpr int kPagesBeforeCheckpoint = 1000;
    // At this size the committing connection checkpoints the rest itself.
    static constexpr int kPagesBeforeInlineCheckpoint = 4 * kPagesBeforeCheckpoint;

    // Takes over checkpoints of `writer`, which must outlive the checkpointer.
    static Result<std::unique_ptr<WalCheckpointer>> start(sqlite3* writer, const std::filesystem::path& file);
    ~WalCheckpointer();

    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

private:
    WalCheckpointer(sqlite3* writer, sqlite3* own);
    static int on_commit(void* self, sqlite3* db, const char* schema, int pages);
    void run();

    sqlite3* m_writer;
    sqlite3* m_own;
    std::mutex m_checkpointing;  // held by whichever connection is checkpointing
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_due = false;       // under m_mutex
    bool m_stopping = false;  // under m_mutex
    std::thread m_thread;
};

}
