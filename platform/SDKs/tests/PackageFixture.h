/*
 * Makes a per-process temporary directory and points the main bundle at it for the fixture's
 * lifetime. Files written with write() become resources of that package, and the destructor resets
 * the bundle path and deletes the directory.
 */
#pragma once
// A temporary application package that the main bundle points at.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Foundation/Bundle.h"

namespace sdks_test {

class TemporaryPackage {
public:
    TemporaryPackage() : path_(std::filesystem::temp_directory_path() / ("sdks-test-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
        platform::NSBundle::setMainBundlePath(path_.string());
    }
    ~TemporaryPackage() {
        platform::NSBundle::setMainBundlePath("");
        std::filesystem::remove_all(path_);
    }
    void write(const std::string& name, const std::string& content) const { std::ofstream(path_ / name) << content; }

private:
    std::filesystem::path path_;
};

}  // namespace sdks_test
