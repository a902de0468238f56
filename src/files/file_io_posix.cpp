// The POSIX side of the file helpers: descriptors, flock(2) and rename(2).

#include "files/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "text/utf8.h"

namespace velmora::files {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) { }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Gives the descriptor up to a new owner.
    int release() { return std::exchange(m_fd, -1); }
    // Closes now, so that a failing close can be reported.
    int close()
    {
        int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

constexpr std::string_view kTemporaryMark = ".tmp-";

std::string temporary_name_for(const std::filesystem::path& target)
{
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 generator{std::random_device{}()};
    return "." + target.filename().string() + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-"
        + std::to_string(counter++) + "-" + std::to_string(generator());
}

bool is_temporary_name(std::string_view name)
{
    return name.starts_with('.') && name.find(kTemporaryMark) != std::string_view::npos;
}

// A writer holds an exclusive lock on its temporary file from creation to rename, and the lock goes
// with the writer: it is released when the process dies or the descriptor is closed. A temporary
// file whose lock can be taken is therefore the leftover of an interrupted write.
void remove_abandoned_temporaries(const std::filesystem::path& directory)
{
    const auto listed = directory.empty() ? std::filesystem::path(".") : directory;
    DIR* entries = ::opendir(listed.c_str());
    if (!entries)
        return;
    while (dirent* entry = ::readdir(entries)) {
        std::string_view const name = entry->d_name;
        if (!is_temporary_name(name))
            continue;
        const auto path = listed / std::string(name);
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!file.valid() || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Only the file that was locked is removed, not one that took its name meanwhile.
        struct stat locked {
        }, named{};
        if (::fstat(file.get(), &locked) == 0 && ::lstat(path.c_str(), &named) == 0 && S_ISREG(locked.st_mode)
            && locked.st_dev == named.st_dev && locked.st_ino == named.st_ino)
            ::unlink(path.c_str());
    }
    ::closedir(entries);
}

// Creates the temporary file and locks it. A cleaner in another thread or process may lock and
// remove it between the two steps; the name is then checked and, if it is gone, taken anew.
int create_locked_temporary(const std::filesystem::path& temporary_dir, const std::filesystem::path& target,
                            mode_t mode, std::filesystem::path& temporary)
{
    for (;;) {
        temporary = temporary_dir / temporary_name_for(target);
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX) != 0) {
            const int error_number = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            errno = error_number;
            return -1;
        }
        struct stat created {
        }, named{};
        if (::fstat(fd, &created) == 0 && ::lstat(temporary.c_str(), &named) == 0 && created.st_dev == named.st_dev
            && created.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
}

}

std::string os_error_text(int error_number)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in `buffer`.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

std::filesystem::path path_from_utf8(std::string_view text)
{
    // Paths here are byte strings that the system takes as they are.
    return std::filesystem::path(text);
}

Result<std::string, ReadFailure> read_text_file(const std::filesystem::path& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return Failure{ReadFailure{ReadFailure::Step::Open, os_error_text(errno)}};

    std::string content;
    char buffer[4096];
    for (;;) {
        auto count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return Failure{ReadFailure{ReadFailure::Step::Read, os_error_text(errno)}};
        }
        if (count == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    if (!is_valid_utf8(content))
        return Failure{ReadFailure{ReadFailure::Step::Read, "stream did not contain valid UTF-8"}};
    return content;
}

bool file_exists(const std::filesystem::path& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0;
}

Result<void> create_directories(const std::filesystem::path& path)
{
    if (path.empty())
        return {};
    // Each missing level from the top down, so every directory made here is made owner-only.
    std::filesystem::path partial;
    for (const auto& element : path) {
        partial /= element;
        if (::mkdir(partial.c_str(), 0700) == 0) {
            // mkdir's mode passes through the umask, which may have removed the owner's own bits.
            if (::chmod(partial.c_str(), 0700) != 0)
                return Failure{os_error_text(errno)};
        } else if (errno != EEXIST) {
            return Failure{os_error_text(errno)};
        }
    }
    // An existing level may be something other than a directory.
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return Failure{os_error_text(errno)};
    if (!S_ISDIR(status.st_mode))
        return Failure{os_error_text(ENOTDIR)};
    return {};
}

Result<void> remove_file(const std::filesystem::path& path)
{
    if (::unlink(path.c_str()) != 0)
        return Failure{os_error_text(errno)};
    return {};
}

Result<void> remove_file_if_present(const std::filesystem::path& path)
{
    // ENOTDIR: a file stands where a directory of the path should be, so no file is there either.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR || errno == EISDIR)
        return {};
    return Failure{os_error_text(errno)};
}

Result<void, WriteFailure> replace_file(const std::filesystem::path& path, std::string_view content, FileAccess access)
{
    auto fail = [](WriteFailure::Step step, int error_number) {
        return Failure{WriteFailure{step, os_error_text(error_number)}};
    };

    remove_abandoned_temporaries(path.parent_path());

    std::filesystem::path temporary;
    mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    FileDescriptor file(create_locked_temporary(path.parent_path(), path, mode, temporary));
    if (!file.valid())
        return fail(WriteFailure::Step::Create, errno);

    auto discard = [&](WriteFailure::Step step, int error_number) {
        ::unlink(temporary.c_str());
        return fail(step, error_number);
    };

    std::size_t written = 0;
    while (written < content.size()) {
        auto count = ::write(file.get(), content.data() + written, content.size() - written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return discard(WriteFailure::Step::Write, errno);
        }
        written += static_cast<std::size_t>(count);
    }
    // Without this, a crash soon after the rename could leave the new name on an empty file.
    if (::fsync(file.get()) != 0)
        return discard(WriteFailure::Step::Write, errno);
    reached(WritePoint::TemporaryWritten);
    // Renamed while still locked, so no cleaner takes it for abandoned on the way.
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return discard(WriteFailure::Step::Create, errno);
    if (file.close() != 0)
        return fail(WriteFailure::Step::Write, errno);
    reached(WritePoint::Replaced);
    return {};
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid())
        return Failure{os_error_text(errno)};
    while (::flock(file.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return Failure{os_error_text(errno)};
    }
    FileLock lock(file.get());
    // The lock now owns the descriptor.
    file.release();
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) { }

FileLock::~FileLock()
{
    // Closing the last descriptor of the opening releases its lock.
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
}

}
