#pragma once

#include <curl/curl.h>

namespace velmora {

// The libcurl functions the HTTP client calls, reached through this table rather than linked in.
// On Linux libcurl is loaded when the first request goes out: with the TLS, LDAP, SSH and other
// libraries it pulls in, loading it at start cost the windowed program about 4 MiB and 20 ms
// before its first screen, which needs no network at all.
struct Libcurl {
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

// libcurl, loaded and initialised on the first call; nullptr when it cannot be loaded, in which
// case the reason has gone to stderr. Any thread.
const Libcurl* libcurl();

}
