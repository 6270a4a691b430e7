#pragma once
// Makes short audio files with GStreamer's test source and encoders: the package's sample tracks
// and the files the backend's tests play.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct ToneFile {
    // ogg: Vorbis in Ogg; opus: Opus in Ogg.
    enum class Format { ogg, flac, mp3, wav, matroska, opus } format = Format::ogg;
    double seconds = 2;
    double frequency = 440;
    std::optional<std::string> title, artist, album, genre;
    // The audio track's own name, apart from the file's title (the formats with named tracks keep it).
    std::optional<std::string> trackName;
    bool artwork = false;  // a small front-cover picture in the tags
    // mp3: a header that counts the frames, so that readers know the length before they have read
    // the file. Without it, as many encoders write their files, the length is an estimate.
    bool frameCountHeader = false;
    // More pictures, in the tags before the artwork's, in order.
    struct Picture {
        std::vector<unsigned char> bytes;
        bool frontCover = false;  // otherwise an illustration
    };
    std::vector<Picture> pictures;
    // Chapters as (start seconds, title); the formats that carry a table of contents keep them.
    std::vector<std::pair<double, std::string>> chapters;
};

// Writes the file; on failure answers why.
std::optional<std::string> writeToneFile(const std::string& path, const ToneFile& file);
// The picture writeToneFile puts in the tags (a PNG).
const std::vector<unsigned char>& toneFileArtwork();

}  // namespace platform
