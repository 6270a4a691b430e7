#pragma once
// Facts about the running system. The system version is "16.0" unless a test sets another, so
// that version checks can be exercised on both sides.
#include <string>

namespace platform {

struct OperatingSystemVersion {
    long majorVersion = 0;
    long minorVersion = 0;
    long patchVersion = 0;
};

class ProcessInfo {
public:
    // The version as text ("16.0"); readable from any thread.
    static std::string systemVersion();
    // Test control: the version the process reports from now on.
    static void setSystemVersionForTesting(std::string version);
    // The numeric components of systemVersion(); missing or non-numeric ones count as 0.
    static OperatingSystemVersion operatingSystemVersion();
    // Whether the system version is at least major.minor.patch, compared component by component.
    static bool isOperatingSystemAtLeastVersion(long major, long minor = 0, long patch = 0);
};

}  // namespace platform
