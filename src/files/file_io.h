#pragma once

#include "result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::files {

// The operating system's text for an errno value, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The path named by UTF-8 text, as the commands receive it. Windows takes paths as UTF-16, and a
// std::filesystem::path made from a narrow string there reads it in the ANSI code page instead.
std::filesystem::path path_from_utf8(std::string_view text);

// The UTF-8 directory string joined with a UTF-8 file name: a separator is inserted unless the directory
// already ends in one; an empty directory yields the bare name.
std::filesystem::path path_in(std::string_view directory, std::string_view file_name);

struct ReadFailure {
    enum class Step {
        Open,
        // Reading failed, or the content is not UTF-8.
        Read,
    };
    Step step;
    std::string description;
};

// The whole file as UTF-8 text, untrimmed.
Result<std::string, ReadFailure> read_text_file(const std::filesystem::path&);

// Whether the file's metadata can be read; any failure counts as absent.
bool file_exists(const std::filesystem::path&);

// Creates the directory and any missing parents, each owner-only (0700) whatever the umask, since
// they hold the student's tokens; an existing directory is left as it is and is no failure.
// On Windows "owner-only" is a protected access list that names the user alone, and the files
// made inside inherit it. The error is the operating system's description.
Result<void> create_directories(const std::filesystem::path&);

// Deletes one file. The error is the operating system's description.
Result<void> remove_file(const std::filesystem::path&);

// Deletes one file if there is one: no file by that name (nothing there, a directory there, or a
// file where a directory of the path should be) is no failure.
Result<void> remove_file_if_present(const std::filesystem::path&);

enum class FileAccess {
    // 0600: for secrets such as tokens. On Windows, an access list naming the user alone.
    OwnerOnly,
    // 0666 less the umask. On Windows, what the directory passes on.
    Shared,
};

struct WriteFailure {
    enum class Step {
        Create,
        Write,
    };
    Step step;
    std::string description;
};

// Replaces the file's content as a whole: the text goes to a new file beside it, which then takes
// the file's name in one rename (MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows, where
// rename() refuses an existing target). A reader, or a crash, meets either the old content or the new,
// never a mix. A failure leaves the old file as it was and removes the new one. New files that
// interrupted writes (a crash, a kill) left in the same directory are removed first, so a token
// never outlives the next write there; one whose write is still under way is left alone.
Result<void, WriteFailure> replace_file(const std::filesystem::path&, std::string_view content, FileAccess);

// An exclusive lock on a lock file, held from acquire() until the object goes (or the process
// ends, whichever is first). It excludes other threads and other processes alike: each acquire
// opens the file anew, and the lock belongs to that opening (flock(2) on POSIX, LockFileEx on
// Windows). The file is created owner-only if missing and never deleted: a lock file removed while
// someone waits on it would let the next comer lock a new file beside the waiter's.
class FileLock {
public:
    // Waits as long as another holder keeps it. The error is the operating system's description.
    static Result<FileLock> acquire(const std::filesystem::path&);

    FileLock(FileLock&&) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(std::intptr_t handle) : m_handle(handle) { }

    // The descriptor on POSIX, the HANDLE on Windows; -1 once moved from.
    std::intptr_t m_handle;
};

// Points at which tests stop a multi-step write as a crash would, to check what each point leaves
// on disk. The hook may throw; nothing is cleaned up behind it. Unset (the default) costs nothing.
enum class WritePoint {
    // replace_file: the new file is complete under its temporary name, not yet renamed.
    TemporaryWritten,
    // replace_file: the new file has the target's name.
    Replaced,
};
using WritePointHook = void (*)(WritePoint);
void set_write_point_hook(WritePointHook);
void reached(WritePoint);

}
