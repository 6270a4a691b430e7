// Which embedded picture becomes the artwork, and what is written for it.
#include <gtest/gtest.h>

#include <gst/gst.h>
#include <gst/tag/tag.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "GStreamerInternal.h"
#include "platform/GStreamer/testing/GStreamerTestSupport.h"
#include "platform/Testing/SampleImages.h"

using namespace platform;
using namespace platform::gstreamer;

namespace {

using Bytes = std::vector<unsigned char>;

// One picture tag for a test. Its mime is placed in the caps separately from the bytes, so a tag
// can claim a type its bytes do not have.
struct Picture {
    Bytes bytes;
    const char* mime;  // what the tag claims
    int type;          // a GstTagImageType, or -1 for none stated
    bool preview = false;
};

// Builds a tag list that the caller must unref, with one sample per picture in order. Preview
// pictures go under the preview-image tag and the rest under the image tag. Empty bytes become an
// empty buffer, and a type below zero leaves out the image-info structure.
GstTagList* tagsOf(const std::vector<Picture>& pictures) {
    GstTagList* tags = gst_tag_list_new_empty();
    for (const auto& p : pictures) {
        GstBuffer* buffer = p.bytes.empty() ? gst_buffer_new() : gst_buffer_new_memdup(p.bytes.data(), p.bytes.size());
        GstCaps* caps = gst_caps_new_empty_simple(p.mime);
        GstStructure* info = p.type < 0 ? nullptr
                                        : gst_structure_new("GstTagImageInfo", "image-type", GST_TYPE_TAG_IMAGE_TYPE, p.type, nullptr);
        GstSample* sample = gst_sample_new(buffer, caps, nullptr, info);
        gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, p.preview ? GST_TAG_PREVIEW_IMAGE : GST_TAG_IMAGE, sample, nullptr);
        // The sample and the tag list hold their own references, so the local ones are dropped.
        gst_sample_unref(sample);
        gst_caps_unref(caps);
        gst_buffer_unref(buffer);
    }
    return tags;
}

// Reads the file that a file URL names, giving empty bytes when the URL is not a file URL or the
// file cannot be read.
Bytes contentsOf(const std::string& url) {
    gchar* path = g_filename_from_uri(url.c_str(), nullptr, nullptr);
    if (!path) return {};
    std::ifstream in(path, std::ios::binary);
    g_free(path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using GStreamerArtwork = platform::testing::GStreamerTest;

TEST_F(GStreamerArtwork, ChoosesAUsablePictureAndNamesItByItsBytes) {
    const auto runtime = useRuntimeDirectory();
    // What an instance that died left behind: its pid names no process once reaped.
    const pid_t child = ::fork();
    // The child exits at once and is reaped, so its pid is sure to name no running process.
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const auto stale = std::filesystem::path(runtime) / ("wavelantern-pictures-" + std::to_string(child) + "-abcdef");
    // The final check expects artworkURL to have removed this directory.
    std::filesystem::create_directories(stale);

    const Bytes png(platform::testing::kPng2x3.begin(), platform::testing::kPng2x3.end());
    const Bytes cover = toneFileArtwork();
    const Bytes jpeg{0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0xff, 0xd9};
    const Bytes html{'<', 'h', 't', 'm', 'l', '>', '<', '/', 'h', 't', 'm', 'l', '>'};
    Bytes huge = png;
    // One byte past kMaxArtworkBytes, so only the size bound rules it out.
    huge.resize(kMaxArtworkBytes + 1);
    constexpr int front = GST_TAG_IMAGE_TYPE_FRONT_COVER, back = GST_TAG_IMAGE_TYPE_BACK_COVER;
    constexpr int undefined = GST_TAG_IMAGE_TYPE_UNDEFINED;
    struct Case {
        const char* name;
        std::vector<Picture> pictures;
        Bytes expected;  // empty: no artwork
        const char* extension = ".png";
    } cases[] = {
        {"the front cover after others", {{png, "image/png", back}, {cover, "image/png", front}}, cover},
        {"a picture of no kind before other kinds", {{png, "image/png", back}, {cover, "image/png", -1}}, cover},
        {"an undefined kind before other kinds", {{png, "image/png", back}, {cover, "image/png", undefined}}, cover},
        {"the first of the same kind", {{png, "image/png", back}, {cover, "image/png", back}}, png},
        {"a preview image only without pictures", {{cover, "image/png", -1, true}, {png, "image/png", back}}, png},
        {"a preview image", {{cover, "image/png", -1, true}}, cover},
        {"bytes that are no picture are passed over", {{html, "image/png", front}, {png, "image/png", back}}, png},
        {"a picture over the bound is passed over", {{huge, "image/png", front}, {png, "image/png", back}}, png},
        {"the name follows the bytes, not the tag", {{jpeg, "image/png", front}}, jpeg, ".jpg"},
        {"nothing usable", {{html, "image/jpeg", front}, {Bytes{}, "image/png", front}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GstTagList* tags = tagsOf(c.pictures);
        auto url = artworkURL(tags);
        gst_tag_list_unref(tags);
        // An empty expected value means no usable picture, so no URL may come back.
        if (c.expected.empty()) {
            EXPECT_FALSE(url) << *url;
            continue;
        }
        ASSERT_TRUE(url);
        // The extension comes from the bytes: JPEG bytes tagged image/png must still end in .jpg.
        EXPECT_EQ(url->substr(url->size() - std::string(c.extension).size()), c.extension) << *url;
        EXPECT_EQ(contentsOf(*url), c.expected);
    }

    // One file per distinct picture, and nothing else in the directory.
    GstTagList* tags = tagsOf({{cover, "image/png", front}});
    const auto url = artworkURL(tags);
    gst_tag_list_unref(tags);
    ASSERT_TRUE(url);
    gchar* path = g_filename_from_uri(url->c_str(), nullptr, nullptr);
    const auto directory = std::filesystem::path(path).parent_path();
    g_free(path);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    // Across all the cases only three distinct pictures were accepted. Repeated bytes share one
    // file, and rejected pictures are never written.
    EXPECT_EQ(names.size(), 3u) << ::testing::PrintToString(names);  // cover, png, jpeg
    EXPECT_FALSE(std::filesystem::exists(stale));
}

// The runtime directory cleaned while the process runs: the next tags write the picture again
// instead of naming a file that is gone.
TEST_F(GStreamerArtwork, APictureWhoseFileWentIsWrittenAgain) {
    const auto runtime = useRuntimeDirectory();
    const Bytes cover = toneFileArtwork();
    const auto urlOfCover = [&] {
        GstTagList* tags = tagsOf({{cover, "image/png", GST_TAG_IMAGE_TYPE_FRONT_COVER}});
        auto url = artworkURL(tags);
        gst_tag_list_unref(tags);
        return url;
    };
    const auto first = urlOfCover();
    ASSERT_TRUE(first);
    gchar* path = g_filename_from_uri(first->c_str(), nullptr, nullptr);
    const auto file = std::filesystem::path(path);
    g_free(path);

    // The file is removed first and then its whole directory; each time the next call must write
    // the picture again.
    for (const auto& gone : {file, file.parent_path()}) {
        SCOPED_TRACE(gone.string());
        std::filesystem::remove_all(gone);
        const auto again = urlOfCover();
        ASSERT_TRUE(again);
        EXPECT_EQ(contentsOf(*again), cover);
    }
}

}  // namespace
