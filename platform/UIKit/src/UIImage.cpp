#include "platform/UIKit/UIImage.h"

#include <stb_image.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace platform {

std::shared_ptr<UIImage> UIImage::imageWithData(const Data& data) {
    if (data.empty() || data.size() > kMaximumEncodedBytes) return nullptr;
    // The header first: a few bytes may claim dimensions whose pixels would not fit in memory.
    int claimedWidth = 0;
    int claimedHeight = 0;
    int claimedChannels = 0;
    if (!stbi_info_from_memory(data.data(), static_cast<int>(data.size()), &claimedWidth, &claimedHeight, &claimedChannels))
        return nullptr;
    if (claimedWidth <= 0 || claimedHeight <= 0 || claimedWidth > kMaximumSide || claimedHeight > kMaximumSide ||
        static_cast<std::uint64_t>(claimedWidth) * static_cast<std::uint64_t>(claimedHeight) *
                static_cast<std::uint64_t>(std::max(claimedChannels, 1)) > kMaximumDecodedBytes)
        return nullptr;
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
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaximumEncodedBytes) return nullptr;
    std::ifstream file(path, std::ios::binary);
    if (!file) return nullptr;
    // Never more than the limit, whatever the file grew to since its size was taken.
    Data data(static_cast<std::size_t>(size));
    file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (file.bad()) return nullptr;
    data.resize(static_cast<std::size_t>(file.gcount()));
    return imageWithData(data);
}

}  // namespace platform
