// The Windows branches of the file and path helpers, the charset converter, the task pool and the
// program's resources, run for real: cross-compiled with MinGW-w64 and run under wine by
// scripts/check-windows.sh. Debian has no MinGW build of GoogleTest, hence the small runner.
//
//   windows_platform_tests.exe         runs every case in a fresh folder under %TEMP%

#include "files/file_io.h"
#include "text/charset.h"

#include "windows/known_folders.h"
#include <shell/reply.h>
#include <shell/task_runtime.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace files = velmora::files;
namespace fs = std::filesystem;

// Calls the Windows side of the program's helpers for real and prints one line for each case, with
// indented lines for its failures or the reason it was skipped. main walks a table of plain
// functions and gives each a fresh folder under the temporary directory and a fresh Check, in
// which the function records what went wrong. A failed expectation does not end the case, and a
// std::exception that escapes counts as a failure. State of the whole process, such as the write
// point hook, must be put back by the case that changed it, since all cases run in one process.
class Check {
public:
    // Returns to the case either way, so a case whose next lines need the condition has to return
    // by itself. `what` is built even when the condition holds, which is why callers read error()
    // in it only behind a test for failure.
    void expect(bool condition, const std::string& what)
    {
        if (!condition)
            m_failures.push_back(what);
    }
    // The case cannot be judged where it runs; says why instead of passing.
    void skip(std::string reason) { m_skipped = std::move(reason); }
    const std::vector<std::string>& failures() const { return m_failures; }
    const std::string& skipped() const { return m_skipped; }

private:
    std::vector<std::string> m_failures;
    // Empty means not skipped, so a reason must have some text.
    std::string m_skipped;
};

bool under_wine()
{
    // Wine's ntdll exports this function and the one of Windows does not. The handle is not
    // counted and needs no release.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// A UTF-8 folder name outside every ANSI code page, so that a narrow call anywhere on the way
// shows up as a missing or misnamed folder.
constexpr const char* kUnicodeFolder = "\xC3\x9C"
                                       "bung \xE2\x9C\x93 \xE5\xAD\xA6\xE7\xBF\x92";
constexpr const wchar_t* kUnicodeFolderWide = L"\u00DCbung \u2713 \u5B66\u7FD2";

// u8string() gives char8_t characters, which do not convert to std::string by themselves, hence
// the copy.
std::string utf8(const fs::path& path)
{
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Bare names in a set, so a case can compare the whole folder at once, whatever order the system
// lists it in.
std::set<std::wstring> entries_of(const fs::path& directory)
{
    std::set<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().wstring());
    return names;
}

// Any failure becomes nullopt, which equals no text, so a comparison with the expected content
// fails instead of reading a missing value.
std::optional<std::string> read(const fs::path& path)
{
    auto content = files::read_text_file(path);
    if (!content)
        return std::nullopt;
    return content.value();
}

// Thrown from the write hook to break off a write halfway. It does not derive from std::exception,
// so main's handler would not catch it; the case has to do so itself.
struct Interrupted { };

void replaces_files_under_a_unicode_name(Check& check, const fs::path& root)
{
    // Joined as narrow UTF-8 text on purpose: the name then has to pass through path_from_utf8 and
    // path_in, while the checks look on disk with the wide name.
    std::string const folder = utf8(root) + "\\" + kUnicodeFolder;
    check.expect(bool(files::create_directories(files::path_from_utf8(folder))), "create the folder");
    check.expect(fs::is_directory(root / kUnicodeFolderWide), "the folder has its UTF-8 name on disk");

    const auto target = files::path_in(folder, "token.txt");
    // The same target is written three times with texts of different lengths, so a write that
    // appended, or left old bytes behind, would show on reading back.
    for (std::string content : {"first", "second, longer than the first", ""}) {
        check.expect(bool(files::replace_file(target, content, files::FileAccess::Shared)),
                     "replace with '" + content + "'");
        check.expect(read(target) == content, "read back '" + content + "'");
    }
    check.expect(entries_of(root / kUnicodeFolderWide) == std::set<std::wstring>{L"token.txt"},
                 "no temporary file stays");
}

void interrupted_writes_leave_the_old_file_and_their_temporary_goes_next_time(Check& check, const fs::path& root)
{
    const auto target = root / L"access_token.txt";
    check.expect(bool(files::replace_file(target, "old", files::FileAccess::OwnerOnly)), "first write");

    // The hook is called from inside replace_file. Throwing at this point leaves the new content
    // in the temporary file and the target untouched, as if the process had died there.
    files::set_write_point_hook([](files::WritePoint point) {
        if (point == files::WritePoint::TemporaryWritten)
            throw Interrupted{};
    });
    try {
        (void)files::replace_file(target, "new", files::FileAccess::OwnerOnly);
        // Reached only if replace_file returned, which means that the hook was not called at this
        // point.
        check.expect(false, "the hook interrupts the write");
    } catch (Interrupted) {
    }
    // The hook is global: left in place, it would interrupt the next write below and those of
    // later cases.
    files::set_write_point_hook(nullptr);
    check.expect(read(target) == "old", "the interrupted write left the old content");
    // Two entries: the target and the abandoned temporary.
    check.expect(entries_of(root).size() == 2, "the interrupted write left its temporary file");

    // A write still under way in another process: its temporary file is open for writing.
    const auto busy = root / L".access_token.txt.tmp-999-0-0";
    // The handle shares deletion but neither reading nor writing. The share mode alone would
    // therefore not keep the file from being deleted; it stays listed at the end only if
    // replace_file leaves a file in use alone.
    HANDLE writer = ::CreateFileW(busy.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    check.expect(writer != INVALID_HANDLE_VALUE, "open the busy temporary");

    check.expect(bool(files::replace_file(target, "newer", files::FileAccess::OwnerOnly)), "next write");
    check.expect(read(target) == "newer", "the next write replaced the file");
    // Only now: a file marked for deletion stays listed until its last handle closes.
    ::CloseHandle(writer);
    check.expect(entries_of(root) == std::set<std::wstring>{L"access_token.txt", busy.filename().wstring()},
                 "the abandoned temporary went, the busy one stayed");
}

// The DACL of `path`: protected, one entry, granting the current user.
bool is_owner_only(const fs::path& path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `dacl` points into `descriptor`, so the descriptor is freed once, after the last look at the
    // list.
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    // A null DACL grants everyone access, so it must count as a failure. The protected flag means
    // that no entries are inherited from the parent folder, and the count leaves room for a single
    // entry.
    bool owner_only = dacl && (control & SE_DACL_PROTECTED) && dacl->AceCount == 1;
    if (owner_only) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        HANDLE token = nullptr;
        ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
        // GetTokenInformation writes a TOKEN_USER followed by the SID it points to. A SID takes at
        // most 68 bytes, so the buffer has room for both.
        unsigned char buffer[256];
        DWORD size = 0;
        // The order matters: `buffer` and `ace` are read only once the calls that fill them have
        // succeeded. SidStart is the first part of a SID stored inside the entry itself, so its
        // address serves as the SID's.
        owner_only = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)
            && ::GetAce(dacl, 0, reinterpret_cast<void**>(&ace)) && ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE
            && ::EqualSid(&ace->SidStart, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
        ::CloseHandle(token);
    }
    ::LocalFree(descriptor);
    return owner_only;
}

void secrets_and_their_folders_are_the_users_alone(Check& check, const fs::path& root)
{
    // Two new levels, because the folder made on the way must be as closed as the last one; both
    // are checked below together with the file.
    const auto folder = root / L"app" / L"com.Velmora.app";
    check.expect(bool(files::create_directories(folder)), "create the folders");
    const auto token = folder / L"refresh_token.txt";
    check.expect(bool(files::replace_file(token, "secret", files::FileAccess::OwnerOnly)), "write the token");
    // Wine keeps no access lists: it maps them onto POSIX mode bits and reads back a made-up one.
    if (under_wine())
        return check.skip("wine keeps no access lists (the calls that set them ran and succeeded)");
    for (const auto& path : {root / L"app", folder, token})
        check.expect(is_owner_only(path), "owner-only: " + utf8(path.filename()));
}

void removing_what_is_not_there_is_done(Check& check, const fs::path& root)
{
    check.expect(bool(files::replace_file(root / L"present.txt", "x", files::FileAccess::Shared)), "arrange a file");
    check.expect(bool(files::create_directories(root / L"folder")), "arrange a folder");
    struct Case {
        fs::path path;
        const char* what;
    };
    // Every row must report success: removal is about the file not being there afterwards, and a
    // folder of that name is passed over without an error.
    for (const auto& [path, what] : {
             Case{root / L"present.txt", "a file"},
             Case{root / L"absent.txt", "no file"},
             Case{root / L"absent" / L"x.txt", "no parent folder"},
             Case{root / L"present.txt" / L"x.txt", "a file as parent"},
             Case{root / L"folder", "a folder"},
         }) {
        auto removed = files::remove_file_if_present(path);
        check.expect(bool(removed),
                     std::string("remove_file_if_present, ") + what + ": " + (removed ? "" : removed.error()));
    }
    // Success alone would not show what happened on disk, so the file and the folder are looked at
    // as well.
    check.expect(!files::file_exists(root / L"present.txt"), "the file is gone");
    check.expect(files::file_exists(root / L"folder"), "the folder stays");

    auto removed = files::remove_file(root / L"absent.txt");
    // Error 2 is the system's "file not found". The folder above the file exists, so the error is
    // about the file itself.
    check.expect(!removed && removed.error().ends_with("(os error 2)"),
                 "remove_file of no file fails with the system's error");
}

void a_lock_file_excludes_another_opening_until_released(Check& check, const fs::path& root)
{
    const auto path = root / kUnicodeFolderWide / L"account.lock";
    check.expect(bool(files::create_directories(path.parent_path())), "create the folder");
    // Declared outside the block so that the lock lives on after `first` is gone; from then on
    // `held` is its one owner and decides when it is released.
    std::optional<files::FileLock> held;
    {
        auto first = files::FileLock::acquire(path);
        check.expect(bool(first), "take the lock: " + (first ? std::string() : first.error()));
        if (!first)
            return;
        held.emplace(std::move(first).value());
    }
    // Written by the second thread and read by this one, hence atomic.
    std::atomic<bool> second_taken{false};
    std::thread second([&] {
        auto lock = files::FileLock::acquire(path);
        second_taken = bool(lock);
    });
    // Given time to go wrong, the second opening must still be waiting.
    ::Sleep(300);
    check.expect(!second_taken, "a second opening takes the lock only once it is released");
    // Must come before the join: the second thread waits for this lock, and joining first would
    // never end.
    held.reset();
    second.join();
    check.expect(second_taken, "the second opening takes the lock once released");
}

void reading_tells_a_missing_file_from_an_unreadable_one(Check& check, const fs::path& root)
{
    check.expect(bool(files::create_directories(root / L"a folder")), "arrange a folder");
    // In UTF-8 the byte E9 opens a sequence of three bytes, but here the text ends after it. The
    // file opens and reads well and fails only as text.
    check.expect(bool(files::replace_file(root / L"latin1.txt", "caf\xE9", files::FileAccess::Shared)),
                 "arrange a file");
    struct Case {
        fs::path path;
        files::ReadFailure::Step step;
        const char* what;
    };
    // A missing file fails at Open. A folder and bytes that are not UTF-8 both count as Read, so a
    // caller can treat absence apart from content it cannot use.
    for (const auto& [path, step, what] : {
             Case{root / L"absent.txt", files::ReadFailure::Step::Open, "no file"},
             Case{root / L"a folder", files::ReadFailure::Step::Read, "a folder"},
             Case{root / L"latin1.txt", files::ReadFailure::Step::Read, "not UTF-8"},
         }) {
        auto content = files::read_text_file(path);
        check.expect(!content && content.error().step == step, std::string("read_text_file, ") + what);
    }
}

void folders_are_made_level_by_level(Check& check, const fs::path& root)
{
    check.expect(bool(files::create_directories(root / L"a" / L"b" / L"c")), "three new levels");
    check.expect(fs::is_directory(root / L"a" / L"b" / L"c"), "they exist");
    // Repeating the call is allowed, so callers need not look first.
    check.expect(bool(files::create_directories(root / L"a" / L"b")), "an existing folder is no failure");
    check.expect(bool(files::replace_file(root / L"file", "", files::FileAccess::Shared)), "arrange a file");
    // Something of that name exists, but it is not a folder, so "already there" must not be taken
    // for success.
    check.expect(!files::create_directories(root / L"file"), "a file where the folder should be fails");
    check.expect(!files::create_directories(root / L"file" / L"below"), "a file as a parent fails");
}

void charsets_convert_through_code_pages(Check& check, const fs::path&)
{
    struct Case {
        const char* charset;
        std::string bytes;
        // nullopt stands for a charset the converter does not know.
        std::optional<std::string> utf8;
    };
    // The rows cover single bytes that become two or three, such as 80 in windows-1252, which is
    // the euro sign E2 82 AC, and a pair of bytes that is one character: 82 A0 in shift_jis
    // becomes E3 81 82.
    for (const auto& [charset, bytes, expected] : {
             Case{"windows-1252", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
             Case{"koi8-r", "\xF0\xD2\xC9", "\xD0\x9F\xD1\x80\xD0\xB8"},
             Case{"shift_jis", "\x82\xA0", "\xE3\x81\x82"},
             Case{"windows-1251", "", ""},
             Case{"x-no-such-charset", "abc", std::nullopt},
         })
        check.expect(velmora::convert_to_utf8(bytes, charset) == expected, std::string("convert from ") + charset);
}

std::string environment(const wchar_t* name)
{
    wchar_t buffer[MAX_PATH * 2];
    // When the value fits, the length leaves out the closing null. An unset variable gives 0 and
    // so an empty text.
    DWORD const length = ::GetEnvironmentVariableW(name, buffer, MAX_PATH * 2);
    return utf8(fs::path(std::wstring(buffer, length)));
}

void the_path_facility_resolves_the_users_known_folders(Check& check, const fs::path&)
{
    auto folders = shell::windows::known_folders("");
    check.expect(bool(folders), "find the known folders");
    if (!folders)
        return;
    shell::Identity identity{"Velmora", "1.0.0", "com.Velmora.app", ""};
    // Path is the one facility granted, as the request below is a path request.
    shell::Permissions permissions{{shell::Facility::Path}, {}};
    shell::PageFacilities facilities(identity, permissions, folders.value(), {});

    struct Case {
        const char* kind;
        std::string expected;
    };
    // The environment is the oracle: Windows (and wine) set it from the same known folders.
    for (const auto& [kind, expected] : {
             Case{"AppData", environment(L"APPDATA") + "\\com.Velmora.app"},
             Case{"AppConfig", environment(L"APPDATA") + "\\com.Velmora.app"},
             Case{"AppCache", environment(L"LOCALAPPDATA") + "\\com.Velmora.app"},
             Case{"Home", environment(L"USERPROFILE")},
         }) {
        std::string resolved;
        // The callback writes into a local, which is checked as soon as handle() returns, so the
        // answer has to be given within that call.
        shell::Reply reply([&](shell::Reply::Outcome, std::string payload) { resolved = std::move(payload); });
        facilities.handle(shell::PageFacilities::kResolveDirectory, std::string(R"({"directory":")") + kind + "\"}",
                          reply);
        // The payload is JSON, where each backslash is written twice: C:\Users is expected as
        // "C:\\Users", with the quotes.
        std::string json_expected;
        for (char c : expected)
            json_expected += c == '\\' ? std::string("\\\\") : std::string(1, c);
        check.expect(resolved == "\"" + json_expected + "\"",
                     std::string(kind) + ": " + resolved + " is not " + expected);
    }
}

void the_task_pool_replies_from_its_threads(Check& check, const fs::path&)
{
    // Two threads for sixteen tasks, so most of the tasks have to wait their turn in the pool.
    shell::TaskRuntime tasks(2);
    constexpr int kTasks = 16;
    // Given its full size at once and never resized, because the tasks refer to its elements from
    // other threads. Each task sets just the promise of its own number.
    std::vector<std::promise<std::string>> replied(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        tasks.spawn([&replied, i] {
            shell::Reply reply(
                [&replied, i](shell::Reply::Outcome, std::string payload) { replied[i].set_value(payload); });
            reply.resolve(std::to_string(i));
        });
    }
    // get() waits until the task has replied, so the replies may come in any order and are still
    // checked by number.
    for (int i = 0; i < kTasks; ++i)
        check.expect(replied[i].get_future().get() == std::to_string(i), "task " + std::to_string(i) + " replied");
}

std::string resource_text(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    // A resource has no closing null, so its size is asked for separately. The bytes belong to the
    // module; the copy returned here stays valid after FreeLibrary.
    HRSRC found = ::FindResourceW(module, name, type);
    if (!found)
        return {};
    const auto* data = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
    return std::string(data, ::SizeofResource(module, found));
}

void the_resources_carry_version_icon_and_manifest(Check& check, const fs::path&)
{
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The probe program has to lie in the same folder as this test.
    const auto probe = fs::path(self).parent_path() / L"velmora_resource_probe.exe";
    // Mapped as data: none of the probe's code runs and its manifest does not take effect in this
    // process, yet the resource functions can read it.
    HMODULE module
        = ::LoadLibraryExW(probe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    check.expect(module != nullptr, "load the resources of " + utf8(probe));
    if (!module)
        return;
    check.expect(::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */) != nullptr,
                 "icon group 1");
    check.expect(::LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0) != nullptr,
                 "the icon loads at 32x32");
    const auto manifest = resource_text(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
    check.expect(manifest.find("PerMonitorV2") != std::string::npos, "the manifest asks for per-monitor DPI");
    check.expect(manifest.find("<activeCodePage") != std::string::npos, "the manifest makes UTF-8 the ANSI code page");
    ::FreeLibrary(module);

    DWORD ignored = 0;
    // The size is 0 when there is no version resource. The vector is then empty, which the next
    // check reports before anything is read from it.
    std::vector<unsigned char> info(::GetFileVersionInfoSizeW(probe.c_str(), &ignored));
    check.expect(!info.empty() && ::GetFileVersionInfoW(probe.c_str(), 0, static_cast<DWORD>(info.size()), info.data()),
                 "version info");
    if (info.empty())
        return;
    // VerQueryValueW hands out pointers into `info`, so nothing is freed here and `info` must
    // outlive them. A missing entry leaves an empty text, which fails the comparison.
    wchar_t* version = nullptr;
    UINT length = 0;
    ::VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\ProductVersion", reinterpret_cast<void**>(&version),
                     &length);
    std::string const text = version ? utf8(fs::path(std::wstring(version))) : "";
    check.expect(text == VELMORA_VERSION_TEXT,
                 "product version " + text + " is config/app.json's " + VELMORA_VERSION_TEXT);
    VS_FIXEDFILEINFO* fixed = nullptr;
    ::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length);
    // The fixed block packs two 16-bit numbers into each half. Version 1.2.3 would be 0x00010002
    // in the upper half and 0x00030000 in the lower one, whose last number stays 0.
    unsigned major = 0, minor = 0, patch = 0;
    std::sscanf(VELMORA_VERSION_TEXT, "%u.%u.%u", &major, &minor, &patch);
    check.expect(fixed && fixed->dwProductVersionMS == ((major << 16) | minor)
                     && fixed->dwProductVersionLS == (patch << 16),
                 "the numeric product version");
}

struct TestCase {
    const char* name;
    void (*run)(Check&, const fs::path&);
};

// A case runs only if it is listed here. Its position is also the name of its folder, and the
// listed text is what the report prints.
constexpr TestCase kCases[] = {
    {"replaces files under a Unicode name", replaces_files_under_a_unicode_name},
    {"interrupted writes leave the old file; their temporary goes next time",
     interrupted_writes_leave_the_old_file_and_their_temporary_goes_next_time},
    {"secrets and their folders are the user's alone", secrets_and_their_folders_are_the_users_alone},
    {"removing what is not there is done", removing_what_is_not_there_is_done},
    {"a lock file excludes another opening until released", a_lock_file_excludes_another_opening_until_released},
    {"reading tells a missing file from an unreadable one", reading_tells_a_missing_file_from_an_unreadable_one},
    {"folders are made level by level", folders_are_made_level_by_level},
    {"charsets convert through code pages", charsets_convert_through_code_pages},
    {"the path facility resolves the user's known folders", the_path_facility_resolves_the_users_known_folders},
    {"the task pool replies from its threads", the_task_pool_replies_from_its_threads},
    {"the resources carry version, icon and manifest", the_resources_carry_version_icon_and_manifest},
};

}

int main()
{
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    // The process number keeps runs that overlap out of each other's folders.
    const auto base = fs::path(temp) / (L"velmora-windows-test-" + std::to_wstring(::GetCurrentProcessId()));
    int failed = 0;
    int index = 0;
    for (const auto& test : kCases) {
        const auto root = base / std::to_wstring(index++);
        fs::create_directories(root);
        Check check;
        // One case that throws must not keep the rest from running.
        try {
            test.run(check, root);
        } catch (const std::exception& error) {
            check.expect(false, std::string("exception: ") + error.what());
        }
        // A failure outranks a skip, so a case that failed before it skipped still counts as
        // failed.
        const char* status = !check.failures().empty() ? "FAIL" : !check.skipped().empty() ? "skip" : "ok  ";
        std::printf("%s %s\n", status, test.name);
        if (check.failures().empty() && !check.skipped().empty())
            std::printf("       %s\n", check.skipped().c_str());
        for (const auto& failure : check.failures())
            std::printf("       %s\n", failure.c_str());
        // The condition adds 1 for a failed case, however many expectations it missed.
        failed += !check.failures().empty();
    }
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // change the result.
    fs::remove_all(base, ignored);
    std::printf("%d of %zu cases failed\n", failed, std::size(kCases));
    return failed ? 1 : 0;
}
