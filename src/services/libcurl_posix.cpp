/*
 * Opens the system's libcurl at run time and fills a table with the addresses of the functions the
 * client calls. The table is handed out only when every symbol was found and global initialisation
 * succeeded; otherwise callers get nullptr.
 */
#include "services/libcurl.h"

#include <dlfcn.h>

#include <cstdio>

namespace velmora {

namespace {

template <typename Function> bool find(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const Libcurl* load()
{
    // Static, because callers keep the returned pointer. A failed load may leave it partly filled,
    // but then its address is not returned.
    static Libcurl functions;
    decltype(&curl_global_init) global_init = nullptr;
    // The name libcurl has had since 7.16, whose interface the header describes.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    // The chain stops at the first failure, so dlerror below describes that one.
    if (!library || !find(library, "curl_global_init", global_init)
        || !find(library, "curl_easy_init", functions.easy_init)
        || !find(library, "curl_easy_setopt", functions.easy_setopt)
        || !find(library, "curl_easy_perform", functions.easy_perform)
        || !find(library, "curl_easy_getinfo", functions.easy_getinfo)
        || !find(library, "curl_easy_cleanup", functions.easy_cleanup)
        || !find(library, "curl_easy_strerror", functions.easy_strerror)
        || !find(library, "curl_slist_append", functions.slist_append)
        || !find(library, "curl_slist_free_all", functions.slist_free_all)) {
        std::fprintf(stderr, "velmora: cannot load libcurl, so no request can go out: %s\n", dlerror());
        return nullptr;
    }
    // Never unloaded: handles and their callbacks may outlive any owner that could close it.
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fprintf(stderr, "velmora: libcurl could not initialise, so no request can go out\n");
        return nullptr;
    }
    return &functions;
}

}

const Libcurl* libcurl()
{
    // Concurrent first callers wait for a single load. A failure is remembered too, so it is
    // neither retried nor printed again.
    static const Libcurl* const loaded = load();
    return loaded;
}

}
