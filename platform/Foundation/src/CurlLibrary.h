#pragma once
// libcurl, loaded at its first use: launching pays for its dependency tree only when it downloads
// or reads the host of a network URL.
#include <curl/curl.h>

namespace platform::curl {

struct Library {
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) urlCleanup;
    decltype(&::curl_url_set) urlSet;
    decltype(&::curl_url_get) urlGet;
    decltype(&::curl_free) free;
    decltype(&::curl_easy_init) easyInit;
    decltype(&::curl_easy_setopt) easySetopt;
    decltype(&::curl_easy_perform) easyPerform;
    decltype(&::curl_easy_getinfo) easyGetinfo;
    decltype(&::curl_easy_cleanup) easyCleanup;
};

// Loads and initialises the library on the first call; nullptr when it cannot be loaded (said once
// on standard error).
const Library* library();

}  // namespace platform::curl
