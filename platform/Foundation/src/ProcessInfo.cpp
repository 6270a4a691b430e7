/*
 * Keeps the reported system version text behind a mutex, replaceable in tests, and parses it into
 * major, minor and patch numbers for version checks.
 */
#include "platform/Foundation/ProcessInfo.h"

#include <cctype>
#include <mutex>
#include <tuple>
#include <utility>

namespace platform {
namespace {

std::mutex versionMutex;
std::string version = "16.0";

}  // namespace

std::string ProcessInfo::systemVersion() {
    std::lock_guard lock(versionMutex);
    return version;
}

void ProcessInfo::setSystemVersionForTesting(std::string text) {
    std::lock_guard lock(versionMutex);
    version = std::move(text);
}

OperatingSystemVersion ProcessInfo::operatingSystemVersion() {
    const std::string text = systemVersion();
    long components[3] = {0, 0, 0};
    std::size_t index = 0;
    bool digits = true;  // a component stops counting at its first non-digit ("4b2" reads 4)
    for (char c : text) {
        if (c == '.') {
            if (++index == 3) break;
            digits = true;
        } else if (digits && std::isdigit(static_cast<unsigned char>(c))) {
            components[index] = components[index] * 10 + (c - '0');
        } else {
            digits = false;
        }
    }
    return {components[0], components[1], components[2]};
}

bool ProcessInfo::isOperatingSystemAtLeastVersion(long major, long minor, long patch) {
    auto v = operatingSystemVersion();
    // Tuples compare component by component from the left: 16.1.0 is at least 16.0.5 because the
    // minor part decides first.
    return std::tie(v.majorVersion, v.minorVersion, v.patchVersion) >= std::tie(major, minor, patch);
}

}  // namespace platform
