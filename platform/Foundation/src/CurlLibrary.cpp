/*
 * Loads libcurl with dlopen on first use and binds the few entry points the platform calls into
 * one static table. library() runs the load exactly once through call_once, so concurrent first
 * callers wait and all see the same result. A missing library, a missing symbol or a failed global
 * initialisation leaves it nullptr for the rest of the process.
 */
#include "CurlLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <type_traits>

namespace platform::curl {
namespace {

const Library* load() {
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "Foundation: libcurl cannot be loaded: %s\n", ::dlerror());
        return nullptr;
    }
    // Static, so the returned pointer stays valid for the process's life; only the single
    // call_once pass fills it.
    static Library lib;
    bool complete = true;
    // Every missing symbol is reported, not only the first, before the load is given up.
    auto bind = [&](auto& field, const char* name) {
        field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(::dlsym(handle, name));
        if (!field) {
            std::fprintf(stderr, "Foundation: libcurl has no %s\n", name);
            complete = false;
        }
    };
    bind(lib.url, "curl_url");
    bind(lib.urlCleanup, "curl_url_cleanup");
    bind(lib.urlSet, "curl_url_set");
    bind(lib.urlGet, "curl_url_get");
    bind(lib.free, "curl_free");
    bind(lib.easyInit, "curl_easy_init");
    bind(lib.easySetopt, "curl_easy_setopt");
    bind(lib.easyPerform, "curl_easy_perform");
    bind(lib.easyGetinfo, "curl_easy_getinfo");
    bind(lib.easyCleanup, "curl_easy_cleanup");
    // curl_global_init is called only here, so it stays out of the table.
    decltype(&::curl_global_init) globalInit = nullptr;
    bind(globalInit, "curl_global_init");
    if (!complete) return nullptr;
    // Once, before any other call and before any transfer thread exists.
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fprintf(stderr, "Foundation: libcurl did not initialise\n");
        return nullptr;
    }
    return &lib;
}

}  // namespace

const Library* library() {
    static std::once_flag once;
    static const Library* lib = nullptr;
    std::call_once(once, [] { lib = load(); });
    return lib;
}

}  // namespace platform::curl
