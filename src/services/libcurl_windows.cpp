#include "services/libcurl.h"

namespace velmora {

// Linked as usual: a program on Windows carries its own libcurl beside it.
const Libcurl* libcurl()
{
    static const Libcurl functions = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return Libcurl{&curl_easy_init,    &curl_easy_setopt,   &curl_easy_perform, &curl_easy_getinfo,
                       &curl_easy_cleanup, &curl_easy_strerror, &curl_slist_append, &curl_slist_free_all};
    }();
    return &functions;
}

}
