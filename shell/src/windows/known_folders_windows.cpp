#include "known_folders.h"

#include <base/try.h>
#include <base/utf16_windows.h>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace shell::windows {

namespace {

Result<std::string> known_folder(KNOWNFOLDERID const& id, const char* name)
{
    wchar_t* path = nullptr;
    // KF_FLAG_DEFAULT: the folder as the user has it (redirected, say), not created if missing;
    // the program creates its own folder inside when it first writes there.
    HRESULT const result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    if (FAILED(result)) {
        ::CoTaskMemFree(path);
        return Error{std::string("cannot find the user's ") + name + " folder (HRESULT "
                     + std::to_string(static_cast<unsigned long>(result)) + ")"};
    }
    std::string text = base::utf8_from_wide(path);
    ::CoTaskMemFree(path);
    return text;
}

}

Result<PageFacilities::BaseDirectories> known_folders(const std::string& data_home)
{
    auto roaming = data_home.empty() ? TRY(known_folder(FOLDERID_RoamingAppData, "roaming AppData")) : data_home;
    auto local = TRY(known_folder(FOLDERID_LocalAppData, "local AppData"));
    auto profile = TRY(known_folder(FOLDERID_Profile, "profile"));
    return PageFacilities::BaseDirectories{roaming, roaming, local, profile};
}

}
