/*
 * Builds PNG bytes in memory at any size to check imageWithData's side limit, then checks that a
 * valid fixture decodes with its size and original bytes kept. Empty, non-image and truncated data
 * are refused. File loading is tested through a temporary file, along with a missing path, a
 * directory and a file of garbage.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "platform/Testing/SampleImages.h"
#include "platform/UIKit/UIImage.h"

using namespace platform;

namespace {

using platform::testing::kPng2x3;

// The path depends only on the process id, so within one process only one TempFile may exist at a
// time.
class TempFile {
public:
    explicit TempFile(const Data& bytes)
        : path_(std::filesystem::temp_directory_path() / ("uiimage-test-" + std::to_string(::getpid()) + ".png")) {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the constructor returns.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// A black greyscale PNG of any size, its pixels stored without compression (the decoder checks
// neither the chunk checksums nor the zlib one, so they are left zero).
Data greyPng(std::uint32_t width, std::uint32_t height) {
    Data out{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    // Writes most significant byte first, so 0x00000102 becomes 00 00 01 02.
    auto u32 = [](Data& d, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) d.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    // Each chunk is its length, four type letters, the body and a zero checksum.
    auto chunk = [&](const char* type, const Data& body) {
        u32(out, static_cast<std::uint32_t>(body.size()));
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), body.begin(), body.end());
        u32(out, 0);
    };
    Data header;
    u32(header, width);
    u32(header, height);
    // One byte per pixel at this depth, which is why each raw row below is width plus one filter
    // byte.
    header.insert(header.end(), {8, 0, 0, 0, 0});
    chunk("IHDR", header);
    // For 2 by 3 that is 3 rows of 3 bytes, 9 in all.
    const Data raw(static_cast<std::size_t>(width + 1) * height, 0);  // each row: filter 0, then its pixels
    Data zlib{0x78, 0x01};
    for (std::size_t at = 0; at < raw.size();) {
        // A stored block's length field holds at most 65535. A 65535 by 2 image has 131072 raw
        // bytes, which become blocks of 65535, 65535 and 2.
        const std::size_t length = std::min<std::size_t>(raw.size() - at, 65535);
        at += length;
        // The final-block flag is set only once the last byte has been written.
        zlib.push_back(at == raw.size() ? 1 : 0);
        // The length and then its complement, each written low byte first.
        zlib.insert(zlib.end(), {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(~length), static_cast<std::uint8_t>(~length >> 8)});
        zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at - length), raw.begin() + static_cast<std::ptrdiff_t>(at));
    }
    u32(zlib, 0);
    chunk("IDAT", zlib);
    // The closing chunk has an empty body.
    chunk("IEND", {});
    return out;
}

TEST(UIImage, RefusesImagesWhoseHeaderClaimsTooManyPixels) {
    // The side limit is inclusive: a maximum-width image two rows high is still accepted, while
    // one past on either axis is refused.
    EXPECT_NE(UIImage::imageWithData(greyPng(UIImage::kMaximumSide, 2)), nullptr);
    EXPECT_EQ(UIImage::imageWithData(greyPng(UIImage::kMaximumSide + 1, 1)), nullptr);
    EXPECT_EQ(UIImage::imageWithData(greyPng(1, UIImage::kMaximumSide + 1)), nullptr);
}

TEST(UIImage, DecodesDataAndKeepsTheBytes) {
    const auto image = UIImage::imageWithData(kPng2x3);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), (CGSize{2, 3}));
    // The image keeps the encoded bytes, not the decoded pixels.
    EXPECT_EQ(image->data(), kPng2x3);
}

TEST(UIImage, RefusesDataThatDoesNotDecode) {
    const Data truncated(kPng2x3.begin(), kPng2x3.begin() + 40);  // header intact, pixel data cut off
    // The empty input fails the size check, the text fails the header probe, and the truncated
    // file passes the probe but fails the full decode.
    const Data cases[] = {{}, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, truncated};
    for (const auto& data : cases) {
        EXPECT_EQ(UIImage::imageWithData(data), nullptr) << data.size() << " bytes";
    }
}

TEST(UIImage, LoadsFromFile) {
    const TempFile file(kPng2x3);
    const auto image = UIImage::imageWithContentsOfFile(file.path());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), (CGSize{2, 3}));
}

TEST(UIImage, RefusesMissingOrUndecodableFiles) {
    EXPECT_EQ(UIImage::imageWithContentsOfFile("/nonexistent/dir/artwork.png"), nullptr);
    // A directory fails the regular-file check before any read.
    EXPECT_EQ(UIImage::imageWithContentsOfFile(std::filesystem::temp_directory_path().string()), nullptr)
        << "a directory";
    // Five bytes are under the size limit but do not decode.
    const TempFile garbage(Data{1, 2, 3, 4, 5});
    EXPECT_EQ(UIImage::imageWithContentsOfFile(garbage.path()), nullptr);
}

}  // namespace
