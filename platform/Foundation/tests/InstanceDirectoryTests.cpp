// A process's private directories, and the removal of those of processes that died.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "platform/Foundation/InstanceDirectory.h"

namespace fs = std::filesystem;

namespace {

TEST(InstanceDirectory, IsPrivateAndOnlyThoseOfDeadProcessesAreRemoved) {
    std::random_device random;
    // The pid and a random number make the tree unique; "run" does not exist yet, so
    // makeInstanceDirectory must create the missing parents.
    const auto parent = fs::temp_directory_path() / ("wl-instances-" + std::to_string(::getpid()) + "-" + std::to_string(random())) / "run";
    const std::string prefix = "app-pictures-";

    auto ours = platform::makeInstanceDirectory(parent, prefix);
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->parent_path(), parent);
    // rfind at position 0 checks that the name starts with the prefix, this pid and a dash.
    EXPECT_EQ(ours->filename().string().rfind(prefix + std::to_string(::getpid()) + "-", 0), 0u) << *ours;
    struct stat status {};
    ASSERT_EQ(::stat(ours->c_str(), &status), 0);
    // Only the owner may read, write or enter the directory.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    auto another = platform::makeInstanceDirectory(parent, prefix);
    ASSERT_TRUE(another);
    EXPECT_NE(*another, *ours);

    // A process that has ended and been reaped: its pid names no process.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const auto dead = parent / (prefix + std::to_string(child) + "-abc123");
    // The parent process outlives the test, so its pid stands for a living owner.
    const auto living = parent / (prefix + std::to_string(::getppid()) + "-abc123");
    const auto otherPrefix = parent / ("app-artwork-" + std::to_string(child) + "-abc123");
    // A non-digit after the prefix must not be read as a pid.
    const auto notOurs = parent / (prefix + "x" + std::to_string(child) + "-abc123");
    // Each directory has a subdirectory, so removing it needs a recursive delete.
    for (const auto& d : {dead, living, otherPrefix, notOurs}) fs::create_directories(d / "inside");
    std::ofstream(*ours / "kept.png") << "x";

    platform::removeStaleInstanceDirectories(parent, prefix);
    EXPECT_FALSE(fs::exists(dead));
    for (const auto& d : {living, otherPrefix, notOurs, *ours, *another}) EXPECT_TRUE(fs::exists(d)) << d;
    EXPECT_TRUE(fs::exists(*ours / "kept.png"));
    // Deletes the random top directory, the parent of "run".
    fs::remove_all(parent.parent_path());
}

}  // namespace
