/*
 * Looks a facility up in the granted list; an empty list grants nothing.
 */
#include <shell/app_config.h>

#include <algorithm>

namespace shell {

bool Permissions::grants(Facility facility) const
{
    return std::find(granted.begin(), granted.end(), facility) != granted.end();
}

}
