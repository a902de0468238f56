#include "files/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "text/utf8.h"

namespace velmora::files {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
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

std::string temporary_name_for(std::filesystem::path const& target)
{
    static std::atomic<unsigned> counter { 0 };
    thread_local std::mt19937 generator { std::random_device {}() };
    return "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-"
        + std::to_string(counter++) + "-" + std::to_string(generator());
}

}

std::string os_error_text(int error_number)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in `buffer`.
    char const* text = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

std::filesystem::path path_in(std::string_view directory, std::string_view file_name)
{
    if (directory.empty())
        return std::filesystem::path(file_name);
    return std::filesystem::path(directory) / std::filesystem::path(file_name);
}

Result<std::string, ReadFailure> read_text_file(std::filesystem::path const& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return Failure { ReadFailure { ReadFailure::Step::Open, os_error_text(errno) } };

    std::string content;
    char buffer[4096];
    for (;;) {
        auto count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return Failure { ReadFailure { ReadFailure::Step::Read, os_error_text(errno) } };
        }
        if (count == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    if (!is_valid_utf8(content))
        return Failure { ReadFailure { ReadFailure::Step::Read, "stream did not contain valid UTF-8" } };
    return content;
}

bool file_exists(std::filesystem::path const& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

Result<void> create_directories(std::filesystem::path const& path)
{
    if (path.empty())
        return {};
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        return Failure { os_error_text(error.value()) };
    // create_directories is content when the path exists as something other than a directory.
    if (!std::filesystem::is_directory(path, error))
        return Failure { os_error_text(error ? error.value() : EEXIST) };
    return {};
}

Result<void> remove_file(std::filesystem::path const& path)
{
    if (::unlink(path.c_str()) != 0)
        return Failure { os_error_text(errno) };
    return {};
}

Result<void, WriteFailure> replace_file(std::filesystem::path const& path, std::string_view content, FileAccess access)
{
    auto fail = [](WriteFailure::Step step, int error_number) {
        return Failure { WriteFailure { step, os_error_text(error_number) } };
    };

    auto temporary = path.parent_path() / temporary_name_for(path);
    mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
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
    if (file.close() != 0)
        return discard(WriteFailure::Step::Write, errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return discard(WriteFailure::Step::Create, errno);
    return {};
}

}
