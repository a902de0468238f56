// The Windows side of the file helpers: wide-character Win32 calls throughout, since the narrow
// ("A") calls read paths in the ANSI code page and cannot name most of what a UTF-8 path holds.

#include "files/file_io.h"

#include "text/utf8.h"

#include <base/utf16_windows.h>
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace velmora::files {

namespace {

class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) { }
    ~Handle()
    {
        if (valid())
            ::CloseHandle(m_handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    // Gives the handle up to a new owner.
    HANDLE release() { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }
    // Closes now, so that a failing close can be reported.
    bool close()
    {
        const bool closed = ::CloseHandle(m_handle) != 0;
        m_handle = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE m_handle;
};

// The system's text for a Win32 error code, in the same shape as os_error_text.
std::string windows_error_text(DWORD code)
{
    wchar_t* buffer = nullptr;
    DWORD const length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : L"Unknown error";
    if (buffer)
        ::LocalFree(buffer);
    // FormatMessage ends its texts with a line break (and most with a full stop).
    while (!text.empty()
           && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return base::utf8_from_wide(text) + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() { return windows_error_text(::GetLastError()); }

// What owner-only means on Windows: a protected access list (no entries inherited from above)
// that grants the user running the program full access and nobody else any, and that folders pass
// on to what is made inside them. The user's profile is already closed to other users; this also
// keeps out a folder the program was pointed at elsewhere, as 0700 and 0600 do on POSIX.
class OwnerOnlySecurity {
public:
    static std::unique_ptr<OwnerOnlySecurity> create()
    {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
            return nullptr;
        Handle owned_token(token);
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
            return nullptr;
        wchar_t* sid = nullptr;
        if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
            return nullptr;
        // P: protected; OICI: inherited by files and folders made inside; FA: all file access.
        std::wstring const sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")";
        ::LocalFree(sid);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                    nullptr))
            return nullptr;
        return std::unique_ptr<OwnerOnlySecurity>(new OwnerOnlySecurity(descriptor));
    }
    ~OwnerOnlySecurity() { ::LocalFree(m_attributes.lpSecurityDescriptor); }
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    SECURITY_ATTRIBUTES* attributes() { return &m_attributes; }

private:
    explicit OwnerOnlySecurity(PSECURITY_DESCRIPTOR descriptor)
        : m_attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE}
    {
    }

    SECURITY_ATTRIBUTES m_attributes;
};

constexpr std::wstring_view kTemporaryMark = L".tmp-";

std::wstring temporary_name_for(const std::filesystem::path& target)
{
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 generator{std::random_device{}()};
    return L"." + target.filename().wstring() + std::wstring(kTemporaryMark) + std::to_wstring(::GetCurrentProcessId())
        + L"-" + std::to_wstring(counter++) + L"-" + std::to_wstring(generator());
}

bool is_temporary_name(std::wstring_view name)
{
    return name.starts_with(L'.') && name.find(kTemporaryMark) != std::wstring_view::npos;
}

// The writer keeps its temporary file open for writing from creation to rename, sharing it only
// for deletion (so that the rename can take it). Opening it for deletion while refusing to share
// write access then fails with a sharing violation exactly as long as a writer holds it: a
// temporary file that can be opened so is the leftover of an interrupted write, and closing the
// handle deletes that very file, never one that took its name meanwhile.
void remove_abandoned_temporaries(const std::filesystem::path& directory)
{
    const auto listed = directory.empty() ? std::filesystem::path(L".") : directory;
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileW((listed / L".*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring_view const name = entry.cFileName;
        if (!is_temporary_name(name) || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        HANDLE abandoned
            = ::CreateFileW((listed / std::wstring(name)).c_str(), DELETE, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (abandoned != INVALID_HANDLE_VALUE)
            ::CloseHandle(abandoned);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
}

DWORD attributes_of(const std::filesystem::path& path) { return ::GetFileAttributesW(path.c_str()); }

bool is_directory(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}

std::string os_error_text(int error_number)
{
    char buffer[256];
    if (::strerror_s(buffer, sizeof buffer, error_number) != 0)
        return "Unknown error (os error " + std::to_string(error_number) + ")";
    return std::string(buffer) + " (os error " + std::to_string(error_number) + ")";
}

std::filesystem::path path_from_utf8(std::string_view text)
{
    if (text.empty())
        return {};
    return std::filesystem::path(base::wide_from_utf8(text));
}

Result<std::string, ReadFailure> read_text_file(const std::filesystem::path& path)
{
    // Shared for writing and deletion as well, so that a reader never makes a writer's replace
    // (or a sign-out's delete) fail with a sharing violation.
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        DWORD const error = ::GetLastError();
        // A folder by that name exists but is no text: reading it fails, as it does on POSIX.
        const auto step = is_directory(attributes_of(path)) ? ReadFailure::Step::Read : ReadFailure::Step::Open;
        return Failure{ReadFailure{step, windows_error_text(error)}};
    }

    std::string content;
    char buffer[4096];
    for (;;) {
        DWORD count = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr))
            return Failure{ReadFailure{ReadFailure::Step::Read, last_error_text()}};
        if (count == 0)
            break;
        content.append(buffer, count);
    }
    if (!is_valid_utf8(content))
        return Failure{ReadFailure{ReadFailure::Step::Read, "stream did not contain valid UTF-8"}};
    return content;
}

bool file_exists(const std::filesystem::path& path) { return attributes_of(path) != INVALID_FILE_ATTRIBUTES; }

Result<void> create_directories(const std::filesystem::path& path)
{
    if (path.empty())
        return {};
    // The missing levels, found from the bottom up: the levels above ("C:\", a share's root)
    // cannot be created and need not be.
    std::vector<std::filesystem::path> missing;
    for (auto level = path; !level.empty() && attributes_of(level) == INVALID_FILE_ATTRIBUTES;
         level = level.parent_path()) {
        missing.push_back(level);
        if (level.parent_path() == level)
            break;
    }
    if (!missing.empty()) {
        auto security = OwnerOnlySecurity::create();
        if (!security)
            return Failure{last_error_text()};
        for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
            if (!::CreateDirectoryW(level->c_str(), security->attributes()) && ::GetLastError() != ERROR_ALREADY_EXISTS)
                return Failure{last_error_text()};
        }
    }
    // An existing level may be something other than a directory.
    DWORD const attributes = attributes_of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Failure{last_error_text()};
    if (!is_directory(attributes))
        return Failure{windows_error_text(ERROR_DIRECTORY)};
    return {};
}

Result<void> remove_file(const std::filesystem::path& path)
{
    if (!::DeleteFileW(path.c_str()))
        return Failure{last_error_text()};
    return {};
}

Result<void> remove_file_if_present(const std::filesystem::path& path)
{
    if (::DeleteFileW(path.c_str()))
        return {};
    DWORD const error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY)
        return {};
    // DeleteFileW names a folder in its way "access denied".
    if (error == ERROR_ACCESS_DENIED && is_directory(attributes_of(path)))
        return {};
    return Failure{windows_error_text(error)};
}

Result<void, WriteFailure> replace_file(const std::filesystem::path& path, std::string_view content, FileAccess access)
{
    auto fail = [](WriteFailure::Step step, DWORD error) {
        return Failure{WriteFailure{step, windows_error_text(error)}};
    };

    remove_abandoned_temporaries(path.parent_path());

    std::unique_ptr<OwnerOnlySecurity> security;
    if (access == FileAccess::OwnerOnly) {
        security = OwnerOnlySecurity::create();
        if (!security)
            return fail(WriteFailure::Step::Create, ::GetLastError());
    }

    std::filesystem::path temporary;
    HANDLE created = INVALID_HANDLE_VALUE;
    do {
        temporary = path.parent_path() / temporary_name_for(path);
        created
            = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                            security ? security->attributes() : nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    } while (created == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS);
    Handle file(created);
    if (!file.valid())
        return fail(WriteFailure::Step::Create, ::GetLastError());

    // Deleting while our handle is open marks the file, and it goes when the handle closes.
    auto discard = [&](WriteFailure::Step step, DWORD error) {
        ::DeleteFileW(temporary.c_str());
        return fail(step, error);
    };

    std::size_t written = 0;
    while (written < content.size()) {
        DWORD const chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1u << 30));
        DWORD count = 0;
        if (!::WriteFile(file.get(), content.data() + written, chunk, &count, nullptr))
            return discard(WriteFailure::Step::Write, ::GetLastError());
        written += count;
    }
    // Without this, a crash soon after the rename could leave the new name on an empty file.
    if (!::FlushFileBuffers(file.get()))
        return discard(WriteFailure::Step::Write, ::GetLastError());
    reached(WritePoint::TemporaryWritten);
    // Renamed while still open, so no cleaner takes it for abandoned on the way. rename() would
    // refuse an existing target here; MoveFileExW replaces it, and write-through returns only once
    // the new name is on disk.
    if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return discard(WriteFailure::Step::Create, ::GetLastError());
    if (!file.close())
        return fail(WriteFailure::Step::Write, ::GetLastError());
    reached(WritePoint::Replaced);
    return {};
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path)
{
    auto security = OwnerOnlySecurity::create();
    if (!security)
        return Failure{last_error_text()};
    // Shared for everything: holders exclude each other by the byte-range lock, not by opening.
    HANDLE opened = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security->attributes(),
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    Handle file(opened);
    if (!file.valid())
        return Failure{last_error_text()};
    // A synchronous handle: LockFileEx returns once the first byte's lock is held.
    OVERLAPPED whole{};
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole))
        return Failure{last_error_text()};
    FileLock lock(reinterpret_cast<std::intptr_t>(file.release()));
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) { }

FileLock::~FileLock()
{
    if (m_handle == -1)
        return;
    const auto handle = reinterpret_cast<HANDLE>(m_handle);
    OVERLAPPED whole{};
    ::UnlockFileEx(handle, 0, 1, 0, &whole);
    ::CloseHandle(handle);
}

}
