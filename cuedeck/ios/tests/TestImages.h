#pragma once
// Small images for artwork tests: binary PPM, which the platform's decoder reads, so that each test
// can pick a size and tell images apart by it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Foundation/Value.h"

namespace cuedeck::fixtures {

inline std::string ppm(int width, int height) {
    std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    bytes.append(static_cast<std::size_t>(width * height * 3), '\x7f');
    return bytes;
}

// A file in the temporary folder, removed with the object. The name may hold a blank, to test
// percent escapes in file URLs.
class TempFile {
public:
    TempFile(const std::string& name, const std::string& bytes)
        : path_(std::filesystem::temp_directory_path() / ("cuedeck-" + std::to_string(::getpid()) + "-" + name)) {
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TempFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }
    // The file URL with blanks escaped.
    std::string url() const {
        std::string escaped;
        for (char c : path_.string()) escaped += c == ' ' ? std::string("%20") : std::string(1, c);
        return "file://" + escaped;
    }

private:
    std::filesystem::path path_;
};

}  // namespace cuedeck::fixtures
