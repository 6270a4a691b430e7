/*
 * Checks that the reported system version defaults to "16.0" and that
 * isOperatingSystemAtLeastVersion compares major, minor and patch as numbers, counting a missing
 * component as zero.
 */
#include "platform/Foundation/ProcessInfo.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ProcessInfo, DefaultsToSixteen) {
    EXPECT_EQ(ProcessInfo::systemVersion(), "16.0");
    EXPECT_TRUE(ProcessInfo::isOperatingSystemAtLeastVersion(16));
    // 16 alone asks for 16.0.0, which "16.0" meets; 16.0.1 asks for a patch above the zero that
    // the missing component counts as.
    EXPECT_FALSE(ProcessInfo::isOperatingSystemAtLeastVersion(16, 0, 1));
}

TEST(ProcessInfo, ComparesVersionComponentsNumerically) {
    struct Case {
        std::string version;
        long major, minor, patch;
        bool atLeast;
    };
    // Numeric, not textual: "12.10" is at least 12.9 while "12.4" is below 12.10; an empty version
    // is at least 0.0.0 but below 1.
    const Case cases[] = {
        {"12.0", 13, 0, 0, false},  {"12.0", 12, 0, 0, true},  {"12.4", 12, 10, 0, false},
        {"12.10", 12, 9, 0, true},  {"13", 13, 0, 0, true},    {"13", 13, 0, 1, false},
        {"15.7.2", 15, 7, 2, true}, {"15.7.2", 15, 7, 3, false}, {"16.0", 15, 9, 9, true},
        {"17.0.0.5", 17, 0, 0, true}, {"", 0, 0, 0, true},    {"", 1, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        ProcessInfo::setSystemVersionForTesting(c.version);
        EXPECT_EQ(ProcessInfo::systemVersion(), c.version);
        EXPECT_EQ(ProcessInfo::isOperatingSystemAtLeastVersion(c.major, c.minor, c.patch), c.atLeast)
            << c.major << "." << c.minor << "." << c.patch;
    }
}

}  // namespace
}  // namespace platform
