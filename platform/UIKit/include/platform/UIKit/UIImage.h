#pragma once
// An immutable decoded image. Only its size is needed by the system; the encoded bytes are kept so
// that an image can be handed on (for example as artwork) without re-encoding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/CGGeometry.h"

namespace platform {

class UIImage : public NSObject {
public:
    // Artwork comes from the network: bytes, and the pixels a header claims, are bounded before
    // anything is decoded. Beyond these an image is refused.
    static constexpr std::size_t kMaximumEncodedBytes = 20 * 1024 * 1024;
    static constexpr int kMaximumSide = 16384;
    static constexpr std::uint64_t kMaximumDecodedBytes = 256ull * 1024 * 1024;

    // nullptr when the bytes are not an image that can be decoded (PNG, JPEG, GIF, BMP, ...).
    static std::shared_ptr<UIImage> imageWithData(const Data& data);
    // nullptr when the file cannot be read or its contents cannot be decoded.
    static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path);

    // Pixel dimensions, as the platform reports them for an image of scale 1.
    CGSize size() const { return size_; }
    const Data& data() const { return data_; }

private:
    UIImage(Data data, CGSize size) : data_(std::move(data)), size_(size) {}

    const Data data_;
    const CGSize size_;
};

}  // namespace platform
