#include "platform/UIKit/UIImage.h"

#include <stb_image.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace platform {

std::shared_ptr<UIImage> UIImage::imageWithData(const Data& data) {
    if (data.empty() || data.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    // A full decode, not just a header probe, so that truncated or corrupt files are refused here
    // rather than later by whoever draws the image.
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &width, &height, &channels, 0);
    if (pixels == nullptr) return nullptr;
    stbi_image_free(pixels);
    return std::shared_ptr<UIImage>(new UIImage(data, CGSize{static_cast<double>(width), static_cast<double>(height)}));
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path) {
    // Reading a directory throws from inside the stream buffer; only regular files can hold an image.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return nullptr;
    std::ifstream file(path, std::ios::binary);
    if (!file) return nullptr;
    Data data;
    try {
        data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return nullptr;
    }
    if (file.bad()) return nullptr;
    return imageWithData(data);
}

}  // namespace platform
