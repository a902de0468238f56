#pragma once

#include <shell/page_facilities.h>
#include <shell/result.h>

namespace shell::windows {

// The user's folders that the path facility resolves against on Windows, as UTF-8:
// data and config in the roaming AppData folder (FOLDERID_RoamingAppData), so that a student's
// sign-in follows a roaming profile; caches in the local one (FOLDERID_LocalAppData), which does
// not roam; home is the profile folder. "AppData" then resolves to
// %APPDATA%\<identifier>. A non-empty `data_home` (tests) replaces the roaming folder. Any thread.
Result<PageFacilities::BaseDirectories> known_folders(const std::string& data_home);

}
